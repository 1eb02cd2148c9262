// Update check of online builds: ReleaseChecker (this build never starts it).
