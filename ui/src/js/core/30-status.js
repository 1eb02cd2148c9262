// Status line, ping, totals and number formats.
// Methods that start-up calls here when they exist: updateConnectionStatusUi, updatePing, refreshConnectionInfo, setDisplayMode, relabelDisplayModeButton.
Object.assign(DpsApp.prototype, {
});
