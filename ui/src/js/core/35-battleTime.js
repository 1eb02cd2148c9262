// Fight timer and time to kill.
// Methods that start-up calls here when they exist: setupBattleTime, setupTtkEstimator, applyBattleTimeStatusText.
Object.assign(DpsApp.prototype, {
});
