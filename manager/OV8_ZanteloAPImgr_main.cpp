/*
 * Builds the Qt window that acts as the presenter's view and turns each ManagerView call into a
 * change to a widget. Widget signals (field edits, timer ticks, button clicks) go straight to the
 * matching TManagerPresenter handler. A field's empty state is kept only as its yellow background,
 * which MarkedEmpty reads back. Message boxes and Ctrl-key queries go through WindowHooks so they
 * can be replaced. Hint timing is split: a proxy style sets the delay before a hint shows, and an
 * event filter on the two buttons sets how long it stays.
 */
#include "manager/OV8_ZanteloAPImgr_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <exception>
#include <utility>

namespace ov8 {
namespace {

// kYellow is both what Mark paints and what MarkedEmpty compares against, so the two always agree
// on what empty means.
const QColor kWhite(255, 255, 255);
const QColor kYellow(255, 255, 0);
const QColor kMaroon(128, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kPurple(128, 0, 128);
const QColor kNavy(0, 0, 128);
const QColor kRed(192, 0, 0);

// Hint hide pause of the application; the style only knows the wake-up delay.
int gHintHidePause = -1;

// Overrides only the tooltip wake-up delay and hands every other hint to the wrapped style.
class HintTimingStyle final : public QProxyStyle {
 public:
  explicit HintTimingStyle(int aPauseMs) : zPause(aPauseMs) {}

  int styleHint(StyleHint aHint, const QStyleOption* aOption, const QWidget* aWidget,
                QStyleHintReturn* aReturn) const override {
    if (aHint == SH_ToolTip_WakeUpDelay) return zPause;
    return QProxyStyle::styleHint(aHint, aOption, aWidget, aReturn);
  }

 private:
  int zPause;
};

// Sizes are in pixels, not points, matching the fixed pixel geometry used for placing the widgets.
QFont ArialFont(int aPixelHeight, bool aBold = false, bool aItalic = false) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(aPixelHeight);
  font.setBold(aBold);
  font.setItalic(aItalic);
  return font;
}

// adjustSize fits the label to its text at once, because callers place labels by their size, such
// as the field captions that are right-aligned by their width.
QLabel* NewLabel(QWidget* aParent, const char* aName, const QString& aText, const QColor& aColour,
                 const QFont& aFont) {
  auto* label = new QLabel(aText, aParent);
  label->setObjectName(QString::fromLatin1(aName));
  label->setFont(aFont);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, aColour);
  label->setPalette(palette);
  label->adjustSize();
  return label;
}

// A word-wrapped label of fixed width whose height follows its text.
void PlaceWrapped(QLabel* aLabel, int aLeft, int aTop, int aWidth) {
  aLabel->setWordWrap(true);
  aLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // heightForWidth gives the height that the wrapped text needs at that width, so the label grows
  // downward by as many lines as the text takes.
  aLabel->setGeometry(aLeft, aTop, aWidth, aLabel->heightForWidth(aWidth));
}

// The Base role is the edit's background; MarkedEmpty reads the same role back.
void Mark(QLineEdit& aField, const QColor& aColour) {
  QPalette palette = aField.palette();
  palette.setColor(QPalette::Base, aColour);
  aField.setPalette(palette);
}

}  // namespace

// Draws in 32x32 coordinates with antialiasing off, so edges stay sharp. The body polygon cuts its
// top-right corner from (24,0) to (26,2), and the word fills the strip from y 21 to 32.
void PaintFloppyPicture(QPainter& aPainter) {
  aPainter.setRenderHint(QPainter::Antialiasing, false);
  const QColor body(30, 80, 200);
  const QColor edge(10, 40, 130);
  // Disk body with its cut corner.
  aPainter.setPen(edge);
  aPainter.setBrush(body);
  const QPoint outline[] = {{6, 0}, {24, 0}, {26, 2}, {26, 21}, {6, 21}};
  aPainter.drawPolygon(outline, 5);
  // Metal shutter with its slot.
  aPainter.setPen(Qt::NoPen);
  aPainter.setBrush(QColor(200, 205, 215));
  aPainter.drawRect(11, 1, 10, 7);
  aPainter.setBrush(edge);
  aPainter.drawRect(17, 2, 2, 5);
  // Paper label.
  aPainter.setBrush(Qt::white);
  aPainter.drawRect(9, 11, 15, 9);
  aPainter.setPen(QColor(150, 170, 220));
  aPainter.drawLine(11, 14, 21, 14);
  aPainter.drawLine(11, 17, 21, 17);
  // The word under the disk.
  aPainter.setPen(edge);
  aPainter.setFont(ArialFont(10, true));
  aPainter.drawText(QRect(0, 21, 32, 11), Qt::AlignCenter, QStringLiteral("Save"));
}

namespace {

// The picture of both buttons.
QPixmap FloppyPicture() {
  // Filling with transparent first means the parts the drawing doesn't cover show the button
  // behind it.
  QPixmap picture(32, 32);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  PaintFloppyPicture(painter);
  return picture;
}

// A 40x40 button around the 32x32 picture; StrongFocus lets it take focus by both tab and click.
QPushButton* NewPictureButton(QWidget* aParent, const char* aName, const QString& aHint, int aLeft,
                              int aTop) {
  auto* button = new QPushButton(aParent);
  button->setObjectName(QString::fromLatin1(aName));
  button->setIcon(QIcon(FloppyPicture()));
  button->setIconSize(QSize(32, 32));
  button->setGeometry(aLeft, aTop, 40, 40);
  button->setToolTip(aHint);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

}  // namespace

WindowHooks DesktopHooks() {
  WindowHooks hooks;
  hooks.ShowMessage = [](MessageKind aKind, const std::string& aText) {
    // Qt breaks lines at line feeds only.
    QString text = QString::fromStdString(aText);
    // The shared messages separate lines with "\r", so "Running in \"User\" mode\rYou must..."
    // becomes two lines.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // The error kind gets the critical icon and a plain message gets none; the title is the
    // application's name.
    QMessageBox box(aKind == MessageKind::mkError ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QCoreApplication::applicationName(), text, QMessageBox::Ok);
    box.exec();
  };
  hooks.ControlHeld = [] {
    // Asks for the keyboard state at this moment rather than the one recorded with the last event.
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
  };
  return hooks;
}

void SetHintTiming(int aPauseMs, int aHidePauseMs) {
  // QApplication takes ownership of the style. The hide pause stays -1 until this runs, and while
  // it is -1 the event filter leaves tooltips to Qt.
  QApplication::setStyle(new HintTimingStyle(aPauseMs));
  gHintHidePause = aHidePauseMs;
}

bool MarkedEmpty(const QLineEdit& aField) {
  // An exact colour comparison: any base colour other than kYellow counts as not empty.
  return aField.palette().color(QPalette::Base) == kYellow;
}

// zHooks and zPresenter are built in declaration order; the presenter gets this view before any
// widget exists.
TfrmWebLinksmgr::TfrmWebLinksmgr(ManagerServices aServices, WindowHooks aHooks, QWidget* aParent)
    : QWidget(aParent), zHooks(std::move(aHooks)), zPresenter(*this, std::move(aServices)) {
  // xxBuild must come before FormCreate and the timer start, because the view methods dereference
  // the widget pointers it sets, which are null until then.
  xxBuild();
  zPresenter.SetRestartFinished([this] { emit RestartFinished(); });
  zPresenter.FormCreate();
  Timer1->start();
}

// Runs while the child widgets still exist; they are deleted later by the QWidget destructor.
TfrmWebLinksmgr::~TfrmWebLinksmgr() { zPresenter.FormDestroy(); }

void TfrmWebLinksmgr::xxBuild() {
  setObjectName(QStringLiteral("frmWebLinksmgr"));
  resize(558, 263);
  setFont(ArialFont(11));
  QPalette palette = this->palette();
  // Without autofill the window would not paint its Window colour, here taken from the tooltip
  // background.
  palette.setColor(QPalette::Window, palette.color(QPalette::ToolTipBase));
  setPalette(palette);
  setAutoFillBackground(true);

  // The top band is fixed at 46 and the notice band at 44; the settings band has stretch 1 and
  // takes the rest, 263 - 46 - 44 = 173 px at the initial size.
  auto* bands = new QVBoxLayout(this);
  bands->setContentsMargins(0, 0, 0, 0);
  bands->setSpacing(0);
  xxBuildTopBand();
  xxBuildNoticeBand();
  xxBuildSettingsBand();
  bands->addWidget(zTopBand);
  bands->addWidget(zNoticeBand);
  bands->addWidget(zSettingsBand, 1);

  setTabOrder(B_Start, eName);
  setTabOrder(eName, eAPIkey);
  setTabOrder(eAPIkey, bTest);

  // Only these two buttons get the custom hide pause; the other widgets' tooltips follow Qt's
  // defaults.
  for (QPushButton* button : {B_Start, bTest}) button->installEventFilter(this);

  // Created but not started here; the constructor starts it once FormCreate has run.
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kStatusIntervalMs);
  xxConnect();
}

// The status line and the save button.
void TfrmWebLinksmgr::xxBuildTopBand() {
  zTopBand = new QWidget(this);
  zTopBand->setFixedHeight(46);
  B_Start = NewPictureButton(zTopBand, "B_Start",
                             QStringLiteral("Saves the settings and restart the Engine"), 1, 1);
  Label1 = NewLabel(zTopBand, "Label1", QStringLiteral("Label1"), kMaroon, ArialFont(15));
  Label1->move(61, 18);
}

void TfrmWebLinksmgr::xxBuildNoticeBand() {
  zNoticeBand = new QWidget(this);
  zNoticeBand->setFixedHeight(44);
  auto* notice = new QVBoxLayout(zNoticeBand);
  notice->setContentsMargins(0, 0, 0, 0);
  Label9 = NewLabel(zNoticeBand, "Label9",
                    QStringLiteral("The \"Zantelo/WebLinks API Search Engine\" must be installed "
                                   "on the Orvanta server computer"),
                    kBlue, ArialFont(11, true));
  Label9->setWordWrap(true);
  Label9->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  notice->addWidget(Label9);
}

// The engine's settings: their fields, the notes beside them and the test button.
void TfrmWebLinksmgr::xxBuildSettingsBand() {
  // Only Label2 and a stretch go into this layout; every other widget in the band is placed by
  // absolute geometry.
  zSettingsBand = new QWidget(this);
  auto* settings = new QVBoxLayout(zSettingsBand);
  settings->setContentsMargins(0, 0, 0, 0);
  Label2 =
      NewLabel(zSettingsBand, "Label2", QStringLiteral("Zantelo \"WebLinks API\" Configuration"),
               kPurple, ArialFont(16, true));
  settings->addWidget(Label2);
  settings->addStretch();
  Label5 = NewLabel(zSettingsBand, "Label5", QStringLiteral("Engine Settings"), kNavy,
                    ArialFont(15, true));
  Label5->move(13, 26);

  // The caption is right-aligned to end 5 px left of the field at x 91 and centred on the field's
  // height; a caption 60 px wide and 15 px high lands at x 26, y aTop + 3.
  const auto newField = [this](const char* aName, const QString& aCaption, int aTop,
                               QLabel*& aCaptionLabel) {
    auto* field = new QLineEdit(zSettingsBand);
    field->setObjectName(QString::fromLatin1(aName));
    field->setGeometry(91, aTop, 217, 21);
    // Empty until the settings are read, so marked empty: a window whose reads failed must
    // not let Save restart the engine without its settings.
    Mark(*field, kYellow);
    // The name passed here is empty and is replaced next by the field's name plus "Label", for
    // example "eNameLabel".
    aCaptionLabel = NewLabel(zSettingsBand, "", aCaption, kBlue, ArialFont(11, true));
    aCaptionLabel->setObjectName(QString::fromLatin1(aName) + QStringLiteral("Label"));
    aCaptionLabel->setBuddy(field);
    aCaptionLabel->move(91 - 5 - aCaptionLabel->width(),
                        aTop + (field->height() - aCaptionLabel->height()) / 2);
    return field;
  };
  // The maroon notes right of the fields.
  const auto newNote = [this](const char* aName, const QString& aText, int aTop, int aWidth) {
    QLabel* note = NewLabel(zSettingsBand, aName, aText, kMaroon, ArialFont(11, false, true));
    // x 314 starts just right of the fields, which end at 91 + 217 = 308.
    PlaceWrapped(note, 314, aTop, aWidth);
    return note;
  };
  eName = newField("eName", QStringLiteral("\"Library\"  "), 50, zNameCaption);
  Label4 = newNote(
      "Label4", QStringLiteral("This is the \"Library Name\" that is displayed in search results"),
      44, 166);
  eAPIkey = newField("eAPIkey", QStringLiteral("\"API Key\"  "), 90, zAPIkeyCaption);
  Label3 =
      newNote("Label3",
              QStringLiteral("Provided from \"Zantelo\" after you subscribe to their API service"),
              85, 176);
  bTest = NewPictureButton(zSettingsBand, "bTest",
                           QStringLiteral("Test the WebLink API connection"), 179, 118);
  // Starts hidden with no text; SetKeyNote places it and shows it.
  lKeyNote = NewLabel(zSettingsBand, "lKeyNote", QString(), kRed, ArialFont(11));
  lKeyNote->hide();
}

void TfrmWebLinksmgr::xxConnect() {
  // Text set by the presenter comes without these signals (SetFieldText).
  connect(eName, &QLineEdit::textChanged, this, [this] { zPresenter.eNameChange(); });
  connect(eAPIkey, &QLineEdit::textChanged, this, [this] { zPresenter.eAPIkeyChange(); });
  connect(Timer1, &QTimer::timeout, this, [this] { zPresenter.Timer1Timer(); });
  connect(bTest, &QPushButton::clicked, this, [this] { zPresenter.bTestClick(); });
  connect(B_Start, &QPushButton::clicked, this, [this] { zPresenter.B_StartClick(); });
}

QLineEdit* TfrmWebLinksmgr::xxField(ManagerField aField) const {
  // Any value other than eName selects eAPIkey.
  return aField == ManagerField::eName ? eName : eAPIkey;
}

void TfrmWebLinksmgr::SetCaption(const std::string& aText) {
  setWindowTitle(QString::fromStdString(aText));
}

void TfrmWebLinksmgr::SetStatus(const std::string& aText) {
  Label1->setText(QString::fromStdString(aText));
  // Resizing to the new text keeps a longer status from being clipped.
  Label1->adjustSize();
}

std::string TfrmWebLinksmgr::FieldText(ManagerField aField) {
  return xxField(aField)->text().toStdString();
}

void TfrmWebLinksmgr::SetFieldText(ManagerField aField, const std::string& aText) {
  QLineEdit* field = xxField(aField);
  {
    // The blocker mutes textChanged only until the end of this scope, so the presenter's change
    // handler does not run for text it set itself.
    const QSignalBlocker blocker(field);
    field->setText(QString::fromStdString(aText));
  }
  // Show a long text from its start, as it was stored.
  field->setCursorPosition(0);
}

void TfrmWebLinksmgr::MarkField(ManagerField aField, bool aEmpty) {
  Mark(*xxField(aField), aEmpty ? kYellow : kWhite);
}

void TfrmWebLinksmgr::SetTimerRunning(bool aRunning) {
  if (aRunning) {
    Timer1->start();
  } else {
    Timer1->stop();
  }
}

void TfrmWebLinksmgr::SetButtonsEnabled(bool aEnabled) {
  B_Start->setEnabled(aEnabled);
  bTest->setEnabled(aEnabled);
}

void TfrmWebLinksmgr::ShowMessage(MessageKind aKind, const std::string& aText) {
  // With no hook, nothing is shown and the call returns at once.
  if (zHooks.ShowMessage) zHooks.ShowMessage(aKind, aText);
}

void TfrmWebLinksmgr::SetKeyNote(const std::string& aText) {
  lKeyNote->setText(QString::fromStdString(aText));
  // Placed again for each text so its height fits the wrapped lines; x 225 is just right of bTest,
  // which ends at 179 + 40 = 219.
  PlaceWrapped(lKeyNote, 225, 118, 325);
  lKeyNote->setVisible(!aText.empty());
}

// With no hook, Ctrl counts as not held.
bool TfrmWebLinksmgr::ControlHeld() { return zHooks.ControlHeld && zHooks.ControlHeld(); }

void TfrmWebLinksmgr::Post(std::function<void()> aTask) {
  // Queued to the window's thread; Qt drops it when the window is destroyed first.
  QMetaObject::invokeMethod(this, std::move(aTask), Qt::QueuedConnection);
}

void TfrmWebLinksmgr::showEvent(QShowEvent* aEvent) {
  QWidget::showEvent(aEvent);
  // Spontaneous show events come from the window system (for example a restore), so FormShow runs
  // only for shows that the program itself triggers.
  if (!aEvent->spontaneous()) zPresenter.FormShow();
}

// The close is always accepted, after FormClose has run.
void TfrmWebLinksmgr::closeEvent(QCloseEvent* aEvent) {
  zPresenter.FormClose();
  aEvent->accept();
}

bool TfrmWebLinksmgr::eventFilter(QObject* aWatched, QEvent* aEvent) {
  // The filter is installed only on the two buttons, so the watched object is a widget. Returning
  // true stops Qt from showing its own tooltip; a pause of 10000 hides the hint 10 s after it
  // appears.
  if (aEvent->type() == QEvent::ToolTip && gHintHidePause > 0) {
    auto* widget = static_cast<QWidget*>(aWatched);
    auto* help = static_cast<QHelpEvent*>(aEvent);
    QToolTip::showText(help->globalPos(), widget->toolTip(), widget, QRect(), gHintHidePause);
    return true;
  }
  return QWidget::eventFilter(aWatched, aEvent);
}

}  // namespace ov8
