// Update check of online builds: ReleaseChecker. This build has no update service: the overlay starts
// the check only once the build flags say online, which they never do here, and start() does nothing.
const ReleaseChecker = {
  start() {
    return false;
  },
};

window.ReleaseChecker = ReleaseChecker;
