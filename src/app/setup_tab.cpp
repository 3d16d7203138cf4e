/*
 * Builds the checklist's widgets once, from the groups of an empty snapshot, then rewrites their
 * icons, texts, buttons and visibility from each later snapshot. Render pairs groups with sections
 * by position and steps with rows by ID, after shownGroups has laid the test's state and the
 * platform's limits over the steps. A click only calls a method of App; its result shows here when
 * Render is next called with a new snapshot.
 */
#include "app/setup_tab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app.h"
#include "app/theme.h"

namespace tessaly::app {
namespace {

constexpr int kPad = 4;        // the theme's padding
constexpr int kIconSize = 16;  // inline icon size
// Icon width plus the gap after it, 16 + 8 = 24 pixels, so text indented by this starts exactly
// under the title.
constexpr int kIndent = 2 * kPad + kIconSize;

QLabel* iconLabel(setup::StepState state) {
  auto* l = new QLabel;
  l->setFixedSize(kIconSize, kIconSize);
  l->setPixmap(StepIcon(state).pixmap(kIconSize, kIconSize));
  l->setAccessibleName(StepStateName(state));
  return l;
}

// The state also goes into a dynamic property as an int, so it can be read back from the label
// without comparing pixmaps. A label from iconLabel has no such property until its first render.
void setIcon(QLabel* l, setup::StepState state) {
  l->setPixmap(StepIcon(state).pixmap(kIconSize, kIconSize));
  l->setAccessibleName(StepStateName(state));
  l->setProperty("state", static_cast<int>(state));
}

QLabel* boldLabel(const QString& text) {
  auto* l = new QLabel(text);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

// The closures keep a bare App pointer, so the App must live as long as the buttons can be
// clicked. Steps without an action get an empty function, which the click handler tests before
// calling, because calling an empty std::function throws.
std::function<void()> actionFor(App* app, setup::StepID id) {
  switch (id) {
    case setup::StepID::kCopyPlugin:
      return [app] { app->InstallPlugin(); };
    case setup::StepID::kRegisterClaude:
      return [app] { app->RegisterClaude(); };
    case setup::StepID::kRestartClaude:
      return [app] { app->RestartClaude(); };
    case setup::StepID::kConnected:
      return [app] { app->TestConnection(); };
    default:
      return {};
  }
}

// The returned Row holds plain pointers and may be copied freely: the layouts give every widget a
// parent under r.container, which deletes them with itself. Detail, note and button start hidden,
// since they have nothing to show before a render.
SetupTab::Row newStepRow(const std::string& title, std::function<void()> action) {
  SetupTab::Row r;
  r.container = new QWidget;
  auto* v = new QVBoxLayout(r.container);
  v->setContentsMargins(0, kPad, 0, kPad);
  v->setSpacing(0);
  auto* first = new QWidget;
  auto* line = new QHBoxLayout(first);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(2 * kPad);
  r.icon = iconLabel(setup::StepState::kWaiting);
  r.title = boldLabel(QString::fromStdString(title));
  r.action = new QPushButton;
  r.action->hide();
  // What a click does is fixed here for the life of the row; later renders change only the
  // button's text, look, enabled state and visibility.
  QObject::connect(r.action, &QPushButton::clicked, r.action, [action] {
    if (action) action();
  });
  line->addWidget(r.icon, 0, Qt::AlignVCenter);
  line->addWidget(r.title, 1);
  line->addWidget(r.action, 0, Qt::AlignVCenter);
  // As tall as the button, shown or not: a button coming or going moves nothing.
  first->setMinimumHeight(QPushButton(QStringLiteral("Test connection")).sizeHint().height());
  v->addWidget(first);
  r.detail = new QLabel;
  r.detail->setWordWrap(true);
  r.detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  r.detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
  r.detail->setContentsMargins(kIndent, 0, 0, 0);
  r.detail->hide();
  v->addWidget(r.detail);
  r.note = new QLabel;
  r.note->setWordWrap(true);
  r.note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  r.note->setTextInteractionFlags(Qt::TextSelectableByMouse);
  r.note->setContentsMargins(kIndent, 0, 0, 0);
  QPalette dim = r.note->palette();
  dim.setColor(QPalette::WindowText, ThemeColor("disabled").value_or(Qt::gray));
  r.note->setPalette(dim);
  r.note->hide();
  v->addWidget(r.note);
  return r;
}

// The steps as shown: the snapshot's, with what only the window knows laid over them. While a
// test runs, a Connected step that offers a test says so and its button waits. Where Claude
// Desktop cannot be restarted from here, its step says how to do it by hand instead of offering
// a button that could only fail.
std::vector<setup::Group> shownGroups(const setup::Snapshot& s, const TestView& test,
                                      bool restartsClaude) {
  // A local list, so the edits below change what is shown and leave the snapshot as it was.
  std::vector<setup::Group> groups = setup::Groups(s);
  for (setup::Group& g : groups) {
    for (setup::Step& st : g.Steps) {
      // A Connected step without an action is left alone even during a test, so its own detail
      // stays readable. Busy is what makes renderRow disable the button.
      if (st.ID == setup::StepID::kConnected && test.running && !st.Action.empty()) {
        st.Detail = "Testing the connection to MA3\u2026";
        st.Action = "Testing\u2026";
        st.Busy = true;
      }
      if (st.ID == setup::StepID::kRestartClaude && !restartsClaude && !st.Action.empty()) {
        st.Detail += " Quit Claude Desktop and open it again.";
        // An empty action makes renderRow hide the button.
        st.Action.clear();
        st.Busy = false;
      }
    }
  }
  return groups;
}

void renderRow(SetupTab::Row& r, const setup::Step& step) {
  setIcon(r.icon, step.State);
  r.detail->setText(QString::fromStdString(step.Detail));
  r.detail->setVisible(!step.Detail.empty());
  // A hidden button keeps its old text and importance; both are brought up to date below before it
  // is shown again.
  if (step.Action.empty()) {
    r.action->hide();
    return;
  }
  r.action->setText(QString::fromStdString(step.Action));
  // "high" is the value the application's style sheet selects for the accent look; "low" matches
  // no rule there.
  const char* importance = step.State == setup::StepState::kBlocked ? "high" : "low";
  // Qt does not restyle a widget when a property used in a style sheet selector changes, so the
  // style is taken off and put on again. The comparison spares that work when nothing changed; on
  // the first render the unset property reads as an empty string and differs from both values.
  if (r.action->property("importance").toString() != importance) {
    r.action->setProperty("importance", importance);
    r.action->style()->unpolish(r.action);
    r.action->style()->polish(r.action);
  }
  r.action->setEnabled(!step.Busy);
  r.action->show();
}

}  // namespace

SetupTab::SetupTab(App* app, bool restartsClaude, QWidget* parent)
    : QWidget(parent), restartsClaude_(restartsClaude) {
  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(2 * kPad, 2 * kPad, 2 * kPad, 2 * kPad);
  readOnly_ = boldLabel({});
  readOnly_->setWordWrap(true);
  readOnly_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  readOnly_->hide();
  col->addWidget(readOnly_);
  // The empty snapshot supplies titles, order and step IDs. Only the rows made here can ever be
  // filled: Render skips a step whose ID has none.
  for (const setup::Group& g : setup::Groups(setup::Snapshot{})) {
    Section sec;
    sec.container = new QWidget;
    auto* sv = new QVBoxLayout(sec.container);
    sv->setContentsMargins(0, kPad, 0, kPad);
    auto* header = new QHBoxLayout;
    header->setSpacing(2 * kPad);
    sec.icon = iconLabel(setup::StepState::kWaiting);
    header->addWidget(sec.icon, 0, Qt::AlignVCenter);
    header->addWidget(boldLabel(QString::fromStdString(g.Title)), 1);
    sv->addLayout(header);
    sec.steps = new QWidget;
    auto* steps = new QVBoxLayout(sec.steps);
    steps->setContentsMargins(kIndent, 0, 0, 0);
    steps->setSpacing(0);
    for (const setup::Step& step : g.Steps) {
      Row r = newStepRow(step.Title, actionFor(app, step.ID));
      steps->addWidget(r.container);
      sec.rows[step.ID] = r;
    }
    sv->addWidget(sec.steps);
    col->addWidget(sec.container);
    sections_.push_back(std::move(sec));
  }
  auto* sep = new QFrame;
  sep->setFrameShape(QFrame::HLine);
  col->addWidget(sep);

  advancedToggle_ = new QToolButton;
  advancedToggle_->setText(QStringLiteral("Advanced"));
  advancedToggle_->setCheckable(true);
  advancedToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  advancedToggle_->setArrowType(Qt::RightArrow);
  advancedToggle_->setAutoRaise(true);
  col->addWidget(advancedToggle_);
  advanced_ = new QWidget;
  auto* adv = new QVBoxLayout(advanced_);
  adv->setContentsMargins(kIndent, 0, 0, 0);
  // Adds one button to the advanced area and returns it, so that the two removal buttons can be
  // kept and enabled or disabled by Render. The by-reference capture is fine because the helper is
  // used only inside this constructor.
  auto button = [&](const char* label, std::function<void()> fn) {
    auto* b = new QPushButton(QString::fromUtf8(label));
    connect(b, &QPushButton::clicked, this, fn);
    adv->addWidget(b);
    return b;
  };
  button("Copy Plugin Again", [app] { app->InstallPlugin(); });
  removePluginBtn_ = button("Remove Plugin From MA3", [app] { app->RemovePlugin(); });
  button("Register With Claude Desktop Again", [app] { app->RegisterClaude(); });
  unregisterBtn_ = button("Remove From Claude Desktop", [app] { app->UnregisterClaude(); });
  button("Open Plugin Folder", [app] { app->OpenPluginFolder(); });
  advanced_->hide();
  col->addWidget(advanced_);
  connect(advancedToggle_, &QToolButton::toggled, this, [this](bool open) {
    advanced_->setVisible(open);
    advancedToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  });
  // Takes up spare height, so the sections stay at the top when some of them fold.
  col->addStretch(1);

  auto* scroll = new QScrollArea;
  scroll->setWidget(body);
  // The body follows the viewport's width, which makes long details wrap; with the horizontal
  // scroll bar off, wider content could not be reached.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);
}

// An unknown ID gives a shared empty row whose pointers are all null, so check a pointer before
// using it, as Render does with the note.
const SetupTab::Row& SetupTab::row(setup::StepID id) const {
  for (const Section& s : sections_) {
    if (auto it = s.rows.find(id); it != s.rows.end()) return it->second;
  }
  static const Row none;
  return none;
}

// Compares the whole label exactly and also finds buttons while the area is folded; null when none
// matches.
QPushButton* SetupTab::advancedButton(const QString& label) const {
  for (QPushButton* b : advanced_->findChildren<QPushButton*>()) {
    if (b->text() == label) return b;
  }
  return nullptr;
}

void SetupTab::Render(const setup::Snapshot& s, const TestView& test) {
  readOnly_->setText(QString::fromStdString(s.ReadOnly));
  readOnly_->setVisible(!s.ReadOnly.empty());
  const std::vector<setup::Group> groups = shownGroups(s, test, restartsClaude_);
  // Pairing by position relies on setup::Groups returning the same groups in the same order for
  // every snapshot. The double bound only keeps a differing count from running past either list.
  for (size_t i = 0; i < groups.size() && i < sections_.size(); ++i) {
    Section& sec = sections_[i];
    const setup::StepState state = groups[i].State();
    setIcon(sec.icon, state);
    for (const setup::Step& step : groups[i].Steps) {
      if (auto it = sec.rows.find(step.ID); it != sec.rows.end()) renderRow(it->second, step);
    }
    // Rows of a finished group are still updated while hidden, so they are current if the group
    // leaves kDone and unfolds.
    sec.steps->setVisible(state != setup::StepState::kDone);
  }
  // The outcome belongs to the test and not to a step, so renderRow never touches the note and it
  // is filled here.
  QLabel* note = row(setup::StepID::kConnected).note;
  if (note != nullptr) {
    note->setText(QString::fromStdString(test.outcome));
    note->setVisible(!test.outcome.empty());
  }
  // Removing the plugin needs both MA3 and the plugin present, while any Claude state but
  // kNotRegistered allows unregistering. The repair buttons stay enabled throughout.
  removePluginBtn_->setEnabled(s.MA3Installed && s.PluginInstalled);
  unregisterBtn_->setEnabled(s.Claude != setup::ClaudeState::kNotRegistered);
}

}  // namespace tessaly::app
