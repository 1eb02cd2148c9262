// Buff and debuff timelines of the details view: createBuffTimeline.
