#pragma once
#include <QDialog>
#include <QLabel>
#include <QString>

namespace pw {

// A static text that acts as a web link: blue, underlined, hand cursor; a left click opens its
// address (an empty address opens the label's own text, and keeps it).
class LinkLabel : public QLabel {
  Q_OBJECT
 public:
  explicit LinkLabel(QWidget* parent = nullptr);
  ~LinkLabel() override;
  void SetURL(const QString& address);
  QString URL() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QString m_address;
};

// The banner picture (bitmap 140); a click opens the home page with the banner query.
class BannerLabel : public QLabel {
  Q_OBJECT
 public:
  explicit BannerLabel(QWidget* parent = nullptr);
  ~BannerLabel() override;
  QString URL() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QString m_address;
};

// The About box (template 100), built anew for each request and shown modally.
class AboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDialog(QWidget* parent = nullptr);
  ~AboutDialog() override;
};

// The hand cursor of the links (cursor 131); the normal arrow when the picture is missing.
QCursor LinkCursor();

}  // namespace pw
