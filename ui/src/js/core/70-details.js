// Details surfaces, hover card, details view and its settings menu.
// Methods that start-up calls here when they exist: bindHeaderButtons, initHoverTooltip, setupDetailsUI, translateDetailsUI, refreshDetailsView, enterDetailsWindowMode.
Object.assign(DpsApp.prototype, {
});
