// The platform's default font, drawn with the font's own hinting.
//
// Under a Korean locale fontconfig answers the default face with a Korean
// one (NanumGothic), whose Latin glyphs FreeType's light auto-hinter fits to
// the pixel grid unevenly at the dialog size: the digits' baseline moves up a
// pixel and the small contour of the full stop does not, so "127.0.0.1"
// reads as if written with commas. The font's own instructions keep every
// glyph on one baseline. Family and size stay the platform's.
#pragma once

namespace vpos {

// Once, after the application object exists and before any window.
void UseFontsOwnHinting();

}  // namespace vpos
