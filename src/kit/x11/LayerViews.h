// Layer-backed views on an X11 screen. Each layer-backed view in a window gets a child X window
// at its frame (the window's own visual), and after every display pass that redrew the view or
// any layer of its tree, kit composites the tree and puts the picture into that window; an
// expose puts the last picture back. Nothing happens on the headless backend, where the
// composite is made when it is read. Main thread; called elsewhere these do nothing.
#pragma once

namespace kit {

class View;

// The view entered or left a window, or gained or lost its backing layer.
void layerViewWindowChanged(View *view);
// The display pass has redrawn the view or layers of its tree.
void layerViewDisplayed(View *view);

} // namespace kit
