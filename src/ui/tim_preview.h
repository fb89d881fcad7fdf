// What the preview shows of a TIM: one picture per palette drawn by the image layer, the
// semi-transparent (STP) pixels of each, and the TIM's mode, size and VRAM positions. Runs on
// worker threads (QImage, no widget).
#pragma once

#include <QImage>

#include <vector>

#include "image/tim.h"
#include "ui/preview_pane.h"

namespace binrepack {

// The picture of `tim` with palette `palette` as the image layer renders it, as an ARGB image
// (not premultiplied).
QImage TimPicture(const Tim& tim, int palette);

// The pixels whose colour has the STP bit (alpha 128 in the rendering), white in a mask that
// is transparent elsewhere; a null image when there is none.
QImage StpMask(const Tim& tim, int palette);

// Every palette's picture and mask, and the details line.
ImageContent TimContent(const Tim& tim);

}  // namespace binrepack
