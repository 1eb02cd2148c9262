// Skill and buff icons with their caches: the global skillIcons.
