#include "LinkLabels.h"

#include <QCursor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>

#include "ControlIds.h"
#include "DialogUnits.h"
#include "WebLinks.h"
#include "app/DialogTemplate.h"

namespace pw {

QCursor LinkCursor() {
  const QPixmap hand(QStringLiteral(":/pw/cursor131.png"));
  if (hand.isNull()) return QCursor(Qt::ArrowCursor);
  return QCursor(hand, 5, 0);  // hot spot on the tip of the index finger
}

LinkLabel::LinkLabel(QWidget* parent)
    : QLabel(parent), m_address(LinkAddress(LinkTarget::LabelDefault)) {
  // Blue in every colour group, so the text stays blue when the window is inactive.
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, QColor(0, 0, 255));
  setPalette(colours);
  // Only the underline is set here; family and size still come from the dialog.
  QFont underlined;
  underlined.setUnderline(true);
  setFont(underlined);
  setCursor(LinkCursor());
  setFocusPolicy(Qt::NoFocus);
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::NoTextInteraction);
  setAutoFillBackground(false);
}

LinkLabel::~LinkLabel() = default;

void LinkLabel::SetURL(const QString& address) { m_address = address; }

QString LinkLabel::URL() const { return m_address; }

void LinkLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    if (m_address.isEmpty()) m_address = text();
    OpenWebPage(m_address, kShowNormal);
  }
  QLabel::mousePressEvent(event);
  // The click is the label's own business; the window behind it is not told.
  if (event->button() == Qt::LeftButton) event->accept();
}

BannerLabel::BannerLabel(QWidget* parent)
    : QLabel(parent), m_address(LinkAddress(LinkTarget::Banner)) {
  setPixmap(QPixmap(QStringLiteral(":/pw/banner140.png")));  // empty when missing
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setCursor(LinkCursor());
  setFocusPolicy(Qt::NoFocus);
}

BannerLabel::~BannerLabel() = default;

QString BannerLabel::URL() const { return m_address; }

void BannerLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QLabel::mousePressEvent(event);
    return;
  }
  OpenWebPage(m_address, LinkShowCommand(LinkTarget::Banner));
  QLabel::mousePressEvent(event);
  event->accept();
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral(PW_ABOUT_CAPTION));
  setObjectName(QStringLiteral("id100"));
  setModal(true);

  // The box is laid out in dialog units of the dialog font, like the main window.
  setFont(DialogFont());
  const DialogBaseUnits base = BaseUnitsForFont(font());
  const auto place = [&base](QWidget* control, int x, int y, int w, int h) {
    control->setGeometry(DialogUnitsToPixels(QRect(x, y, w, h), base));
  };

  auto* icon = new QLabel(this);
  icon->setPixmap(QPixmap(QStringLiteral(":/pw/icon128_32.png")));
  place(icon, PW_ABOUT_ICON_PLACE);

  auto* version = new QLabel(AboutVersionText(), this);
  version->setTextFormat(Qt::PlainText);
  place(version, PW_ABOUT_VERSION_PLACE);

  auto* notice = new LinkLabel(this);
  SetControlId(notice, ids::kAboutNotice);
  notice->setText(AboutNoticeText());
  place(notice, PW_ABOUT_NOTICE_PLACE);

  auto* ok = new QPushButton(QStringLiteral(PW_ABOUT_OK_TEXT), this);
  ok->setObjectName(QStringLiteral("id1"));
  ok->setDefault(true);
  ok->setFocusPolicy(Qt::StrongFocus);
  place(ok, PW_ABOUT_OK_PLACE);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* webAddress = new LinkLabel(this);
  SetControlId(webAddress, ids::kAboutWebAddress);
  webAddress->setText(AboutWebAddressText());
  place(webAddress, PW_ABOUT_WEB_ADDRESS_PLACE);

  // The lines grow to their text so a wider font does not cut them off; the box grows with them.
  const QRect box = DialogUnitsToPixels(QRect(0, 0, PW_ABOUT_SIZE), base);
  int right = box.width();
  for (QLabel* line : {version, static_cast<QLabel*>(notice), static_cast<QLabel*>(webAddress)}) {
    line->resize(std::max(line->width(), line->sizeHint().width()), line->height());
    right = std::max(right, line->geometry().right() + HorizontalUnitsToPixels(7, base));
  }
  setFixedSize(right, box.height());
  ok->setFocus();
}

AboutDialog::~AboutDialog() = default;

}  // namespace pw
