// Start-up requests, in this order and none awaited.
loadBuildFlags();
invoke('is_capture_suspended', {}).then((v) => { captureSuspended = Boolean(v); }, () => {});
invoke('get_app_version', {}).then((v) => { if (typeof v === 'string') cachedAppVersion = v; }, () => {});
loadSettings();
subscribeEvents();
if (!(VIEW === 'settings' && settingsActive === null)) startStatusPoll();
if (VIEW !== 'settings') {
  loadAvailableDevices().catch(() => {});
  refreshFightHistory();
  invoke('default_screenshot_folder', {}).then((folder) => {
    if (typeof folder === 'string') window._defaultScreenshotFolder = folder;
    hook('updateScreenshotFolderDisplay');
  }, () => {});
}
invoke('debug_status', {}).then((status) => {
  console.info('[bridge] debug_status', status);
  if (setUnavailableHotkeys(status && status.unavailableHotkeys).length) hook('_showUnavailableHotkeys');
  if (status && status.isAdmin === false) console.warn('[bridge] not running with capture rights: packet capture will not work');
}, () => {});
