// Target selection, target label and boss bar.
// Methods that start-up calls here when they exist: getDefaultTargetLabel, refreshBossLabel.
Object.assign(DpsApp.prototype, {
});
