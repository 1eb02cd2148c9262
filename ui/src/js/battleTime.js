// Fight timer of the meter footer: createBattleTimeUI.
