/*
 * Watches a tool window after a resize has begun and sets its size once more when it has stopped
 * changing. watch_tool_resize registers the label, and timer tasks then feed size reads to a
 * shared SizeSettle until it reports the end, when the label is released. The tasks hold the
 * application weakly. The other functions turn edge names, page lengths and monitor layouts into
 * host values.
 */
#include "app/window_drag.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "app/app.hpp"

namespace quorrix::app {

namespace {

constexpr std::chrono::milliseconds kFirstRead{150};
constexpr std::chrono::milliseconds kReadPeriod{50};

std::optional<PhysicalSize> read_size(const App& app, std::string_view label) {
  auto size = app.host().inner_size(label);
  if (!size) return std::nullopt;
  return *size;
}

// The label is erased after the final set_size, so a new watch for it cannot start in between. The
// host is called without holding the mutex.
void end_watch(const App& app, const std::string& label) {
  if (auto size = app.host().inner_size(label)) (void)app.host().set_size(label, *size);
  auto drags = app.shared<DragState>();
  std::lock_guard lock(drags->mu);
  drags->watched.erase(label);
}

// Each read is a short timer task, so a watch ends with the program.
void watch_pass(WeakApp weak, std::string label, std::shared_ptr<SizeSettle> settle) {
  auto app = weak.lock();
  if (!app) return;
  // A stopping program ends the watch at once, without another read.
  if (app->stopping() || settle->feed(read_size(*app, label))) {
    end_watch(*app, label);
    return;
  }
  app->runtime().spawn_after(kReadPeriod, [weak, label = std::move(label), settle = std::move(settle)] {
    watch_pass(weak, label, settle);
  });
}

}  // namespace

// Ten matches with the previous read end the watch, and any change restarts the count. Failed
// reads in a row count as matches too, so a window that has closed ends it as well. The read limit
// caps a watch at about 60 s.
bool SizeSettle::feed(std::optional<PhysicalSize> read) {
  ++reads_;
  if (read && last_ && *read == *last_) {
    ++equal_;
  } else if (read) {
    last_ = read;
    equal_ = 0;
  } else if (last_) {
    last_.reset();
    equal_ = 0;
  } else {
    ++equal_;
  }
  return equal_ > 9 || reads_ >= kMaxReads;
}

bool watch_tool_resize(const App& app, std::string label) {
  {
    auto drags = app.shared<DragState>();
    std::lock_guard lock(drags->mu);
    // Testing and registering are one step under the lock, so two calls for the same label cannot
    // both start a watch.
    if (!drags->watched.insert(label).second) return false;
  }
  app.runtime().spawn_after(kFirstRead, [weak = app.weak(), label = std::move(label)] {
    auto a = weak.lock();
    if (!a) return;
    auto settle = std::make_shared<SizeSettle>(read_size(*a, label));
    a->runtime().spawn_after(kReadPeriod, [weak, label, settle] { watch_pass(weak, label, settle); });
  });
  return true;
}

std::optional<ResizeEdge> resize_edge_of(std::string_view name) {
  static constexpr std::pair<std::string_view, ResizeEdge> kEdges[] = {
      {"n", ResizeEdge::North},      {"s", ResizeEdge::South},      {"e", ResizeEdge::East},
      {"w", ResizeEdge::West},       {"ne", ResizeEdge::NorthEast}, {"nw", ResizeEdge::NorthWest},
      {"se", ResizeEdge::SouthEast}, {"sw", ResizeEdge::SouthWest},
  };
  for (const auto& [n, edge] : kEdges)
    if (n == name) return edge;
  return std::nullopt;
}

std::optional<std::uint32_t> physical_length(double length, double scale, std::uint32_t limit) {
  const double v = std::ceil(length * scale);
  // Infinity and NaN must go before the clamp and the cast, which have no valid result for NaN. A
  // length of 100.2 at scale 1.25 is 125.25 and becomes 126.
  if (!std::isfinite(v)) return std::nullopt;
  return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(limit)));
}

std::optional<PhysicalSize> desktop_extent(const App& app) {
  auto monitors = app.host().monitors();
  if (!monitors || monitors->empty()) return std::nullopt;
  // The first monitor replaces these extremes, which is why an empty list returns earlier.
  // Monitors of 1920x1080 at 0,0 and 2560x1440 at -2560,0 give 4480x1440.
  std::int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  for (const auto& m : *monitors) {
    left = std::min<std::int64_t>(left, m.position.x);
    top = std::min<std::int64_t>(top, m.position.y);
    right = std::max<std::int64_t>(right, std::int64_t{m.position.x} + m.size.width);
    bottom = std::max<std::int64_t>(bottom, std::int64_t{m.position.y} + m.size.height);
  }
  auto limit = [](std::int64_t v) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, UINT32_MAX)); };
  return PhysicalSize{limit(right - left), limit(bottom - top)};
}

}  // namespace quorrix::app
