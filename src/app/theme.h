// The application's look: a fixed dark, warm palette with an amber accent on the Fusion style,
// whatever the desktop's light or dark setting, and the icons drawn from SVG text: the menu-bar
// glyph, its orange warning variant, the four step-state icons and the dialogs' icons. Buttons
// get room around their text (at least kButtonPadX beside it and kButtonPadY above and below).
//
// Every function runs on the interface thread (they make pixmaps); ApplyTheme before the first
// widget is created.
#pragma once

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <optional>

#include "setup/steps.h"

namespace tessaly::app {

// The colour of a theme colour name ("background", "primary", "foregroundOnPrimary", ...) from
// the theme's table, the same for light and dark desktops; nullopt for a name outside it.
std::optional<QColor> ThemeColor(std::string_view name);

inline constexpr int kButtonPadX = 12;
inline constexpr int kButtonPadY = 5;

// Sets the Fusion style (with the room around button texts and the dialog icons above) and the
// palette built from the colour table on app.
void ApplyTheme(QApplication& app);

// The menu-bar glyph's SVG text (black shapes on a 100 x 100 area).
QString MenubarSvg();

// svg with every black colour value ("#000" or "#000000" ending at a word boundary) replaced by
// the warning orange "#c8641a".
QString WarningSvg(const QString& svg);

// svg drawn into a square of `size` logical pixels at device pixel ratio dpr, scaled to fit
// and keeping its proportions; with recolor set, every painted pixel takes that colour.
QPixmap RenderSvg(const QString& svg, int size, qreal dpr, std::optional<QColor> recolor = {});

// An icon of svg with pixmaps at 1x, 2x and 3x for crisp drawing on high-DPI screens.
QIcon SvgIcon(const QString& svg, int size, std::optional<QColor> recolor = {});

// Whether the tray icon is a template image that the menu bar tints (macOS). Other trays show
// the picture as it is, on panels light or dark.
#ifdef __APPLE__
inline constexpr bool kTemplateTrayIcon = true;
#else
inline constexpr bool kTemplateTrayIcon = false;
#endif

// The tray icons, 22 logical pixels. As a template image: the glyph in black as a mask, and the
// warning variant (WarningSvg) in its orange. Else the glyph inside a light halo, so that it shows
// on any panel: near-black, or for the warning a darker shade of the warning orange (#a64f0d),
// which keeps 3:1 contrast on light-grey panels where #c8641a falls just short.
QIcon TrayIcon(bool warning, bool templateImage = kTemplateTrayIcon);

// A step state's icon: forward arrow (to do), check mark (done), warning sign (blocked), empty
// circle (waiting and anything else), 16 logical pixels.
QIcon StepIcon(setup::StepState state);

// The name a screen reader gets for a state icon: "To do", "Done", "Blocked", "Waiting".
QString StepStateName(setup::StepState state);

}  // namespace tessaly::app
