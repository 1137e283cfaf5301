#pragma once
// Strips of chips that scroll sideways with their scroll bars hidden (the
// drive picker, the partition strip, the category pills, the raw-search
// matches). A mouse wheel turns vertically: here a vertical turn moves the
// strip sideways, so chips past the visible width can be reached.

class QAbstractScrollArea;

namespace lumbra::app {

/// Makes a vertical wheel scroll `strip` sideways. A turn the strip cannot
/// follow (nothing hidden, or already at that end) goes on to the page around it.
void scrollSidewaysWithWheel(QAbstractScrollArea* strip);

}  // namespace lumbra::app
