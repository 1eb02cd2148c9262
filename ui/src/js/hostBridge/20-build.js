// Build flags: online until the back end says otherwise.
window.qxBuild = { online: true };
let resolveBuildReady;
window.qxBuildReady = new Promise((resolve) => { resolveBuildReady = resolve; });

function loadBuildFlags() {
  invoke('build_features', {}).then((answer) => {
    window.qxBuild = { online: !(answer && answer.online === false) };
    document.documentElement.classList.toggle('qx-offline', window.qxBuild.online === false);
  }, (err) => console.warn('[bridge] build_features failed:', err))
    .finally(() => resolveBuildReady(window.qxBuild));
}
