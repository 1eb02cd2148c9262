// Overlay window handling: dragging, resizing, lock and capture pause.
// Methods that start-up calls here when they exist: bindDragToMoveWindow, bindResizeHandle, _onOverlayLockChanged.
Object.assign(DpsApp.prototype, {
});
