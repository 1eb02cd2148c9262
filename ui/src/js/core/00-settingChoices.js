// The settings whose value must be one of a fixed list, with their fallbacks,
// and the settings whose control is replayed when another window changes them.
const SETTING_CHOICES = {
  'dpsMeter.defaultMeterMode': { values: ['bossTargets', 'lastHitByMe', 'allTargets', 'trainTargets'], fallback: 'bossTargets' },
  'dpsMeter.allTargetsWindowMs': { values: ['30000', '60000', '120000', '180000', '300000'], fallback: '120000' },
  'dpsMeter.trainSelectionMode': { values: ['all', 'highestDamage'], fallback: 'all' },
};

function pickSettingChoice(name, value) {
  const choice = SETTING_CHOICES[name];
  if (!choice) return value;
  const text = value === null || value === undefined ? '' : String(value);
  return choice.values.includes(text) ? text : choice.fallback;
}

// Key → the control whose own handler applies it when another window changed it.
const REMOTE_APPLIED_SETTING_CONTROLS = {
  'dpsMeter.roundDps': '.roundDpsCheckbox',
  'dpsMeter.showDpsSuffix': '.showDpsSuffixCheckbox',
  'dpsMeter.showTotalDps': '.showTotalDpsCheckbox',
  'dpsMeter.pinMeToTop': '.pinMeToTopCheckbox',
  'dpsMeter.mainPlayerNamesBold': '.playerNamesBoldCheckbox',
  'dpsMeter.mainPlayerDpsBold': '.playerDpsBoldCheckbox',
  'dpsMeter.showPing': '.showPingCheckbox',
  'dpsMeter.showTtk': '.showTtkCheckbox',
  'dpsMeter.bossNameSize': '.bossNameSizeInput',
  'dpsMeter.showSupporterColors': '.showSupporterColorsCheckbox',
  'dpsMeter.showSuspendBtn': '.showSuspendBtnCheckbox',
  'dpsMeter.showLockBtn': '.showLockBtnCheckbox',
  'dpsMeter.autoUpload': '.autoUploadCheckbox',
};

// Short names of the settings keys; every key is "dpsMeter." + the short name
// except those listed in STORAGE_KEY_EXCEPTIONS.
const STORAGE_KEY_NAMES = [
  'defaultMeterMode', 'allTargetsWindowMs', 'trainSelectionMode', 'playerLimit', 'pinMeToTop', 'showPing', 'showTtk',
  'showTotalDps', 'roundDps', 'showDpsSuffix', 'autoHideMeter', 'displayMode',
  'theme', 'slimMode', 'betaUi', 'windowOpacity', 'meterFillOpacity', 'barGap', 'bossNameSize', 'mainPlayerNamesBold',
  'mainPlayerDpsBold', 'showSupporterColors', 'language',
  'userName', 'autoDetectDevice', 'manualDevice', 'debugLogging', 'saveRawPackets', 'detailsMonitor', 'showSuspendBtn',
  'showLockBtn', 'overlayLocked', 'hotkey', 'toggleWindowHotkey', 'lockHotkey',
  'detailsBackgroundOpacity', 'detailsFontSize', 'detailsIconSize', 'detailsIncludeMeterScreenshot',
  'detailsSaveScreenshotToFolder', 'detailsScreenshotFolder', 'detailsHiddenColumns', 'detailsSeenColumns', 'detailsSplit',
  'timelineSections', 'buffOptions',
  'migration.opacityReset1', 'autoUpload', 'discordActivity', 'discordPromoShown', 'accountPromoShown', 'streamOverlayName',
];
const STORAGE_KEY_EXCEPTIONS = { debugLogging: 'dpsMeter.debugLoggingEnabled', bossLogs: 'dpsMeter.bossLogsEnabled' };
