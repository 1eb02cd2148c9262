// Settings panel and window, settings across windows, appearance, hotkeys.
// Methods that start-up calls here when they exist: setupSettingsPanels, applyStoredBarGap, applyRemoteSettingChange, setupConsoleDebugging, refreshSettingsStatus, syncSettingsForm, syncLanguageChoice, refillSettingsDropdowns, enterSettingsWindowMode.
Object.assign(DpsApp.prototype, {
});
