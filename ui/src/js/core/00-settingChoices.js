// The settings whose value must be one of a fixed list, with their fallbacks,
// and the settings whose control is replayed when another window changes them.
const SETTING_CHOICES = {};

function pickSettingChoice(name, value) {
  const choice = SETTING_CHOICES[name];
  if (!choice) return value;
  return choice.values.includes(value) ? value : choice.fallback;
}

const REMOTE_APPLIED_SETTING_CONTROLS = [];

// Short names of the settings keys; every key is "dpsMeter." + the short name
// except those listed in STORAGE_KEY_EXCEPTIONS.
const STORAGE_KEY_NAMES = [];
const STORAGE_KEY_EXCEPTIONS = { debugLogging: 'dpsMeter.debugLoggingEnabled', bossLogs: 'dpsMeter.bossLogsEnabled' };
