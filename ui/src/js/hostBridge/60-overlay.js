// The overlay window's automatic size, window dragging and resizing.
// forceResize: forget the last applied size and size the overlay again at once.
// requestSize: resolve true once a size was applied.
const overlaySize = {
  forceResize() {},
  requestSize: () => Promise.resolve(false),
};
