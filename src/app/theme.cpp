/*
 * Holds the application's colours and turns them into a Qt palette, a widget style and a style
 * sheet, and draws its icons from SVG text. Icons take one path: colours are put into the SVG,
 * RenderSvg paints it at one pixel ratio, and SvgIcon collects the ratios 1, 2 and 3 into a QIcon.
 * Tray icons outside template mode go through haloPixmap instead, which paints the glyph over an
 * outline. Pixmaps and the palette need a running QApplication, so nothing here may be called
 * before one exists.
 */
#include "app/theme.h"

#include <QFile>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QRegularExpression>
#include <QStyleFactory>
#include <QStyleOption>
#include <QSvgRenderer>
#include <algorithm>
#include <array>
#include <string_view>

// Resources of a static library are registered explicitly (outside any namespace).
static void initAppResources() { Q_INIT_RESOURCE(app); }

namespace tessaly::app {
namespace {

// One palette entry; the channels run from 0 to 255, and an alpha of 31 is about 12 % opaque, 64
// about 25 %.
struct namedColor {
  std::string_view name;
  int r, g, b, a;
};

// Names must be unique, since the lookup returns the first match. Keep the array's size equal to
// the number of entries: too small does not compile, too large adds nameless transparent ones.
constexpr std::array<namedColor, 25> kColors = {{
    {"background", 20, 18, 16, 255},
    {"button", 33, 29, 25, 255},
    {"menuBackground", 33, 29, 25, 255},
    {"overlayBackground", 33, 29, 25, 255},
    {"disabledButton", 28, 25, 22, 255},
    {"inputBackground", 28, 25, 22, 255},
    {"headerBackground", 28, 25, 22, 255},
    {"scrollBarBackground", 28, 25, 22, 255},
    {"inputBorder", 50, 44, 37, 255},
    {"separator", 50, 44, 37, 255},
    {"scrollBar", 50, 44, 37, 255},
    {"foreground", 239, 233, 225, 255},
    {"foregroundOnError", 239, 233, 225, 255},
    {"disabled", 168, 158, 144, 255},
    {"placeholder", 168, 158, 144, 255},
    {"primary", 245, 181, 61, 255},
    {"hyperlink", 245, 181, 61, 255},
    {"focus", 245, 181, 61, 31},
    {"hover", 245, 181, 61, 31},
    {"selection", 245, 181, 61, 31},
    {"pressed", 245, 181, 61, 64},
    {"foregroundOnPrimary", 26, 18, 6, 255},
    {"foregroundOnSuccess", 26, 18, 6, 255},
    {"foregroundOnWarning", 26, 18, 6, 255},
    {"error", 238, 136, 136, 255},
}};

// For names written in this code: one missing from the table comes out magenta, which no entry
// uses, so a misspelling shows on screen instead of failing.
QColor color(std::string_view name) { return ThemeColor(name).value_or(QColor(Qt::magenta)); }

// Step icons on a 24 x 24 area; %1 is the fill colour.
constexpr const char* kArrowSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="%1" )"
    R"(d="M12 4l-1.41 1.41L16.17 11H4v2h12.17l-5.58 5.59L12 20l8-8z"/></svg>)";
constexpr const char* kCheckSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="%1" )"
    R"(d="M9 16.17L4.83 12l-1.42 1.41L9 19 21 7l-1.41-1.41z"/></svg>)";
// The exclamation mark is two holes in the triangle, so a single fill colour is enough and the
// background shows through.
constexpr const char* kWarningSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="%1" )"
    R"(d="M1 21h22L12 2 1 21zm12-3h-2v-2h2v2zm0-4h-2v-4h2v4z"/></svg>)";
// Under the even-odd rule the circle of radius 8 cuts a hole into the one of radius 10, leaving a
// ring 2 units wide, about 1.3 pixels in a 16 pixel icon. Each arc ends 0.01 beside its start
// because SVG leaves out an arc whose end points coincide.
constexpr const char* kCircleSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="%1" )"
    R"(fill-rule="evenodd" d="M12 2a10 10 0 1 0 0.01 0zM12 4a8 8 0 1 1 -0.01 0z"/></svg>)";

// Dialog icons on a 24 x 24 area: %1 is the badge's colour, %2 the mark's.
constexpr const char* kInfoSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" )"
    R"(r="11" fill="%1"/><rect x="10.75" y="10" width="2.5" height="8" rx="1" fill="%2"/>)"
    R"(<circle cx="12" cy="6.75" r="1.6" fill="%2"/></svg>)";
constexpr const char* kQuestionSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" )"
    R"(r="11" fill="%1"/><path d="M8.8 9.2a3.2 3.2 0 1 1 4.6 2.9c-.9.4-1.4 1.1-1.4 2v.9" )"
    R"(fill="none" stroke="%2" stroke-width="2.4" stroke-linecap="round"/>)"
    R"(<circle cx="12" cy="18" r="1.5" fill="%2"/></svg>)";
constexpr const char* kAlertSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="%1" )"
    R"(d="M12 1.5 23.5 22H.5z"/><rect x="10.75" y="8.5" width="2.5" height="7.5" rx="1" )"
    R"(fill="%2"/><circle cx="12" cy="18.6" r="1.5" fill="%2"/></svg>)";
constexpr const char* kCriticalSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" )"
    R"(r="11" fill="%1"/><path d="M8 8l8 8M16 8l-8 8" stroke="%2" stroke-width="2.6" )"
    R"(stroke-linecap="round"/></svg>)";

// WarningSvg writes the same colour as the text #c8641a; change both together.
const QColor kWarningOrange(0xc8, 0x64, 0x1a);
// A darker orange, used for the tray glyph that is drawn inside the light halo.
const QColor kTrayWarningOrange(0xa6, 0x4f, 0x0d);

// Fusion with room around button texts and dialog icons in the theme's colours.
class tessalyStyle : public QProxyStyle {
 public:
  // The proxy style takes ownership of the Fusion style it wraps.
  tessalyStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  // Only ever enlarges Fusion's size, and only for push buttons with text. The least width is
  // text, icon if there is one, padding on both sides and the frame on both sides: a text of 80
  // pixels with a 16 pixel icon counts as 80 + 16 + 4 = 100 before padding and frame.
  QSize sizeFromContents(ContentsType type, const QStyleOption* opt, const QSize& contents,
                         const QWidget* w) const override {
    QSize size = QProxyStyle::sizeFromContents(type, opt, contents, w);
    if (type != CT_PushButton) return size;
    const auto* b = qstyleoption_cast<const QStyleOptionButton*>(opt);
    if (b == nullptr || b->text.isEmpty()) return size;
    QString text = b->text;
    // The mnemonic marker is not drawn as a character, so it must not count towards the width.
    text.remove(QLatin1Char('&'));
    int textWidth = b->fontMetrics.horizontalAdvance(text);
    if (!b->icon.isNull()) textWidth += b->iconSize.width() + 4;
    const int frame = 2 * pixelMetric(PM_DefaultFrameWidth, opt, w);
    return size.expandedTo(QSize(textWidth + 2 * kButtonPadX + frame,
                                 b->fontMetrics.height() + 2 * kButtonPadY + frame));
  }

  // QMessageBox asks the style for these four icons, so replacing them here recolours its dialogs
  // without touching the code that opens them.
  QIcon standardIcon(StandardPixmap which, const QStyleOption* opt,
                     const QWidget* w) const override {
    const QColor mark = color("foregroundOnPrimary");
    switch (which) {
      case SP_MessageBoxInformation:
        return dialogIcon(kInfoSvg, color("primary"), mark);
      case SP_MessageBoxQuestion:
        return dialogIcon(kQuestionSvg, color("primary"), mark);
      case SP_MessageBoxWarning:
        return dialogIcon(kAlertSvg, kWarningOrange, mark);
      case SP_MessageBoxCritical:
        return dialogIcon(kCriticalSvg, color("error"), mark);
      default:
        return QProxyStyle::standardIcon(which, opt, w);
    }
  }

 private:
  // QColor::name() gives #rrggbb without alpha, so badge and mark are painted opaque whatever
  // their table entry says.
  static QIcon dialogIcon(const char* svg, const QColor& badge, const QColor& mark) {
    return SvgIcon(QString::fromLatin1(svg).arg(badge.name(), mark.name()), 32);
  }
};

}  // namespace

// Exact, case-sensitive search. An unknown name gives nullopt, which leaves the fallback to the
// caller: color() takes magenta, the setup rows take gray.
std::optional<QColor> ThemeColor(std::string_view name) {
  for (const namedColor& c : kColors) {
    if (c.name == name) return QColor(c.r, c.g, c.b, c.a);
  }
  return std::nullopt;
}

// The style is set before the palette because QApplication may reset the palette when its style
// changes. In the style sheet the first arg call fills %1 to %3 and each later one the lowest
// number left, so the vertical padding lands in %4 and the horizontal in %5, the order in which
// CSS reads them.
void ApplyTheme(QApplication& app) {
  app.setStyle(new tessalyStyle);  // the application owns it
  QPalette p;
  const QColor fg = color("foreground");
  p.setColor(QPalette::Window, color("background"));
  p.setColor(QPalette::WindowText, fg);
  p.setColor(QPalette::Base, color("inputBackground"));
  p.setColor(QPalette::AlternateBase, color("headerBackground"));
  p.setColor(QPalette::Text, fg);
  p.setColor(QPalette::Button, color("button"));
  p.setColor(QPalette::ButtonText, fg);
  p.setColor(QPalette::BrightText, color("error"));
  p.setColor(QPalette::ToolTipBase, color("overlayBackground"));
  p.setColor(QPalette::ToolTipText, fg);
  p.setColor(QPalette::PlaceholderText, color("placeholder"));
  p.setColor(QPalette::Highlight, color("primary"));
  p.setColor(QPalette::HighlightedText, color("foregroundOnPrimary"));
  p.setColor(QPalette::Link, color("hyperlink"));
  p.setColor(QPalette::LinkVisited, color("hyperlink"));
  p.setColor(QPalette::Light, color("inputBorder"));
  p.setColor(QPalette::Midlight, color("inputBorder"));
  p.setColor(QPalette::Mid, color("separator"));
  p.setColor(QPalette::Dark, color("headerBackground"));
  p.setColor(QPalette::Shadow, QColor(0, 0, 0));
  // setColor without a group writes the role for all groups, so the disabled colours must come
  // after the general ones or they would be overwritten.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, color("disabled"));
  }
  p.setColor(QPalette::Disabled, QPalette::Button, color("disabledButton"));
  app.setPalette(p);
  // Buttons of high importance (the accent style) and the list's selection tint.
  app.setStyleSheet(
      QStringLiteral("QPushButton[importance=\"high\"] { background: %1; color: %2; border: none;"
                     " border-radius: 4px; padding: %4px %5px; }"
                     "QPushButton[importance=\"high\"]:pressed { background: %3; }")
          .arg(color("primary").name(), color("foregroundOnPrimary").name(),
               color("primary").darker(120).name())
          .arg(kButtonPadY)
          .arg(kButtonPadX));
}

// The resource is registered before the file is opened, since the linker can drop a static
// library's own registration and the path would then not exist. Returns an empty string when the
// file cannot be opened.
QString MenubarSvg() {
  initAppResources();
  QFile f(QStringLiteral(":/tessaly/icon_menubar.svg"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// Recolours black only, written as #000 or #000000. The word boundary keeps longer values whole:
// in #000080 the match would have to end between two digits, so it is left alone. Other colours in
// the picture stay.
QString WarningSvg(const QString& svg) {
  static const QRegularExpression black(QStringLiteral("#000(000)?\\b"));
  QString out = svg;
  out.replace(black, QStringLiteral("#c8641a"));
  return out;
}

// Paints into a square of size * dpr pixels, so 22 at ratio 2 gives 44 x 44. The picture keeps its
// proportions and is centred: one twice as wide as high fills 44 x 22, starting 11 pixels down.
QPixmap RenderSvg(const QString& svg, int size, qreal dpr, std::optional<QColor> recolor) {
  const int px = qRound(size * dpr);
  QPixmap pm(px, px);
  // A new pixmap's content is undefined, and the recolouring below depends on untouched pixels
  // having no alpha.
  pm.fill(Qt::transparent);
  QSvgRenderer renderer(svg.toUtf8());
  QPainter painter(&pm);
  painter.setRenderHint(QPainter::Antialiasing);
  QSizeF want = renderer.defaultSize();
  want.scale(px, px, Qt::KeepAspectRatio);
  const QRectF target((px - want.width()) / 2, (px - want.height()) / 2, want.width(),
                      want.height());
  renderer.render(&painter, target);
  if (recolor) {
    // SourceIn keeps the alpha already painted and replaces the colour, so the whole shape, smooth
    // edges included, takes the one colour while the surroundings stay transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pm.rect(), *recolor);
  }
  painter.end();
  // Set only after painting, so that all coordinates above are plain pixels.
  pm.setDevicePixelRatio(dpr);
  return pm;
}

// Stores one pixmap for each ratio, such as 16, 32 and 48 pixels for size 16, so Qt can choose a
// sharp one for the screen instead of scaling.
QIcon SvgIcon(const QString& svg, int size, std::optional<QColor> recolor) {
  QIcon icon;
  for (qreal dpr : {1.0, 2.0, 3.0}) icon.addPixmap(RenderSvg(svg, size, dpr, recolor));
  return icon;
}

namespace {

// The glyph in colour inside a light halo of about a tenth of the icon's size: the glyph shows on
// light panels, the halo outlines it on dark ones. The glyph is drawn smaller by the halo's width
// so that the halo fits the square.
QPixmap haloPixmap(const QString& svg, int size, qreal dpr, const QColor& glyph) {
  const int px = qRound(size * dpr);
  // At size 22 the ratios 1, 2 and 3 give 22, 44 and 66 pixels and a halo of 1, 2 and 4; the
  // minimum of 1 keeps an outline on tiny icons.
  const int halo = std::max(1, qRound(px / 18.0));
  // A reduced ratio makes RenderSvg return a picture smaller by the halo on each side: at 44
  // pixels it is 2 * 40 / 44, which yields 40 pixels and an offset of 2 below.
  const qreal inner = dpr * (px - 2 * halo) / px;
  QPixmap shape = RenderSvg(svg, size, inner, glyph);
  QPixmap light = RenderSvg(svg, size, inner, color("foreground"));
  shape.setDevicePixelRatio(1.0);  // drawn pixel for pixel below
  light.setDevicePixelRatio(1.0);
  QPixmap pm(px, px);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  const int off = (px - shape.width()) / 2;
  // Stamps the light shape at each offset within a disc of the halo's radius, which thickens it
  // evenly with round corners. A halo of 1 takes five stamps, as the diagonals have 1 + 1 > 1; a
  // halo of 2 takes thirteen. The coloured glyph must follow, or the stamps would cover it.
  for (int dx = -halo; dx <= halo; ++dx) {
    for (int dy = -halo; dy <= halo; ++dy) {
      if (dx * dx + dy * dy <= halo * halo) p.drawPixmap(off + dx, off + dy, light);
    }
  }
  p.drawPixmap(off, off, shape);
  p.end();
  pm.setDevicePixelRatio(dpr);
  return pm;
}

}  // namespace

// The SVG is read on the first call and kept for the life of the process, an empty result
// included. A template image carries only its shape, so the warning version is returned as an
// ordinary icon to keep its orange.
QIcon TrayIcon(bool warning, bool templateImage) {
  static const QString normal = MenubarSvg();
  static const QString warn = WarningSvg(normal);
  if (templateImage) {
    if (warning) return SvgIcon(warn, 22);
    QIcon icon = SvgIcon(normal, 22, QColor(Qt::black));
    icon.setIsMask(true);  // a template image: the menu bar tints it
    return icon;
  }
  QIcon icon;
  for (qreal dpr : {1.0, 2.0, 3.0}) {
    // Both states start from the normal SVG, because haloPixmap paints the whole glyph in one
    // colour anyway.
    icon.addPixmap(
        haloPixmap(normal, 22, dpr, warning ? kTrayWarningOrange : color("foregroundOnPrimary")));
  }
  return icon;
}

// States without a case of their own, waiting among them, get the dim ring. The icon is painted
// anew on every call, as nothing is cached here.
QIcon StepIcon(setup::StepState state) {
  const char* svg = kCircleSvg;
  QColor fill = color("disabled");
  switch (state) {
    case setup::StepState::kTodo:
      svg = kArrowSvg;
      fill = color("foreground");
      break;
    case setup::StepState::kDone:
      svg = kCheckSvg;
      fill = color("primary");
      break;
    case setup::StepState::kBlocked:
      svg = kWarningSvg;
      fill = kWarningOrange;
      break;
    default:
      break;
  }
  return SvgIcon(QString::fromLatin1(svg).arg(fill.name()), 16);
}

// Serves as the accessible name of the step icons, which otherwise differ only in shape and
// colour. Its cases must match those of StepIcon, so that a new state does not read as "Waiting"
// beside a different picture.
QString StepStateName(setup::StepState state) {
  switch (state) {
    case setup::StepState::kTodo:
      return QStringLiteral("To do");
    case setup::StepState::kDone:
      return QStringLiteral("Done");
    case setup::StepState::kBlocked:
      return QStringLiteral("Blocked");
    default:
      return QStringLiteral("Waiting");
  }
}

}  // namespace tessaly::app
