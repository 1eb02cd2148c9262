// Meter view (rows, bars, figures): createMeterUI.
