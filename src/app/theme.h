// The application's look: a fixed dark, warm palette with an amber accent on the Fusion style,
// whatever the desktop's light or dark setting, and the icons drawn from SVG text: the menu-bar
// glyph, its orange warning variant and the four step-state icons.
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

#include "install/steps.h"

namespace tessaly::app {

// The colour of a theme colour name ("background", "primary", "foregroundOnPrimary", ...) from
// the theme's table, the same for light and dark desktops; nullopt for a name outside it.
std::optional<QColor> ThemeColor(std::string_view name);

// Sets the Fusion style and the palette built from the colour table on app.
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

// The tray icons: the glyph as a themed mask (the desktop may tint it), and the warning variant
// in its own colours.
QIcon TrayIcon(bool warning);

// A step state's icon: forward arrow (to do), check mark (done), warning sign (blocked), empty
// circle (waiting and anything else), 16 logical pixels.
QIcon StepIcon(install::StepState state);

// The name a screen reader gets for a state icon: "To do", "Done", "Blocked", "Waiting".
QString StepStateName(install::StepState state);

}  // namespace tessaly::app
