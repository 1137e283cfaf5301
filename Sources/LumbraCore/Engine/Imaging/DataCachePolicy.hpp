#pragma once

namespace lumbra {

/// Linux stand-in for switching a source descriptor's data cache off: the
/// kernel is told the source is read once, front to back, so it reads ahead
/// and does not favour keeping these pages. Pages already cached stay usable
/// (a warm image is still read from memory), and no alignment demands are put
/// on later reads, unlike O_DIRECT. Advice only: never fails.
void switchOffDataCache(int fd);

}  // namespace lumbra
