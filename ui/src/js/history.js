// History view: createHistoryUI.
