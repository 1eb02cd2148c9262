// Meter view and its controller: rows, polling, the local player's name.
// Methods that start-up calls here when they exist: setupMeterUI, fetchDps, refreshDamageData, setUserName, renderCurrentRows.
Object.assign(DpsApp.prototype, {
});
