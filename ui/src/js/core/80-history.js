// History view and screenshots from the page.
// Methods that start-up calls here when they exist: setupHistoryUI, enterHistoryWindowMode, updateScreenshotFolderDisplay.
Object.assign(DpsApp.prototype, {
});
