/*
 * Qt tests of AddressCtrl, a four-field address entry. They cover the packed 32-bit value round
 * trip, the text built from field contents, keyboard entry moving between fields, and colours
 * fixed at construction. Each _data method fills columns that its test then fetches row by row.
 * The typing tests show the widget and wait until it is exposed, so focus and key clicks reach
 * real fields.
 */
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "AddressCtrl.h"

using pw::AddressCtrl;

class TestAddressCtrl : public QObject {
  Q_OBJECT

 private slots:
  void PackedValueRoundTrips_data() {
    QTest::addColumn<quint32>("address");
    QTest::addColumn<QString>("text");
    QTest::newRow("local") << quint32(0x7F000001) << "127.0.0.1";
    QTest::newRow("zero") << quint32(0) << "0.0.0.0";
    QTest::newRow("longest") << quint32(0xFFFFFFFF) << "255.255.255.255";
    QTest::newRow("field order") << quint32(0x0A010203) << "10.1.2.3";
    QTest::newRow("high bit") << quint32(0xC0A80114) << "192.168.1.20";
  }
  void PackedValueRoundTrips() {
    QFETCH(quint32, address);
    QFETCH(QString, text);
    AddressCtrl control;
    control.SetAddress(address);
    // filled starts at -1, so a GetAddress that never writes the count fails against 4.
    int filled = -1;
    QCOMPARE(control.GetAddress(&filled), address);
    QCOMPARE(filled, 4);
    QCOMPARE(QString::fromLatin1(control.GetAddressText()), text);
  }

  // Field texts as the user left them, and the address text they give.
  void FieldTextsGiveAddressText_data() {
    // filled counts non-blank fields; it is not the position of the last one. In "middle blank"
    // fields one and three are filled, giving 2. Blank fields read as 0, and leading zeros drop,
    // so "007" gives 7.
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("filled");
    QTest::newRow("all blank") << QStringList{"", "", "", ""} << "0.0.0.0" << 0;
    QTest::newRow("last two blank") << QStringList{"10", "1", "", ""} << "10.1.0.0" << 2;
    QTest::newRow("leading zeros") << QStringList{"007", "0", "01", "10"} << "7.0.1.10" << 4;
    QTest::newRow("middle blank") << QStringList{"1", "", "3", ""} << "1.0.3.0" << 2;
  }
  void FieldTextsGiveAddressText() {
    QFETCH(QStringList, fields);
    QFETCH(QString, text);
    QFETCH(int, filled);
    AddressCtrl control;
    // The texts go straight into the four line edits through setText, not through key presses.
    for (int i = 0; i < 4; ++i) control.Field(i)->setText(fields[i]);
    int count = -1;
    // Only the count is checked here; the returned value is ignored.
    control.GetAddress(&count);
    QCOMPARE(count, filled);
    QCOMPARE(QString::fromLatin1(control.GetAddressText()), text);
  }

  void TextStartsAsZerosAndFollowsEachCall() {
    AddressCtrl control;
    control.SetAddress(0x01020304);
    // The text is copied into a QString right after the call, before ClearAddress changes the
    // control.
    const char* first = control.GetAddressText();
    QCOMPARE(QString::fromLatin1(first), QStringLiteral("1.2.3.4"));
    control.ClearAddress();
    QCOMPARE(QString::fromLatin1(control.GetAddressText()), QStringLiteral("0.0.0.0"));
  }

  // What typing does: digits only, a dot or a third digit moves on, over 255 is held at 255.
  void TypingFillsTheFields_data() {
    // Trace of "10010010010": 100 fills field one and the third digit moves on, the same happens
    // in fields two and three, and the last 10 lands in field four. In "1.2.3.4.5" the final dot
    // is dropped, so 4 and 5 join as 45.
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::newRow("dots move on") << "192.168.1.20"
                                  << "192.168.1.20";
    QTest::newRow("three digits move on") << "10010010010"
                                          << "100.100.100.10";
    QTest::newRow("letters ignored") << "1a2.b3.4x.5"
                                     << "12.3.4.5";
    QTest::newRow("over 255 held") << "300.999.1.1"
                                   << "255.255.1.1";
    QTest::newRow("dot in empty field stays") << "..5.6.7.8"
                                              << "5.6.7.8";
    QTest::newRow("dot in the last field ignored") << "1.2.3.4.5"
                                                   << "1.2.3.45";
  }
  void TypingFillsTheFields() {
    QFETCH(QString, keys);
    QFETCH(QString, text);
    AddressCtrl control;
    control.show();
    QVERIFY(QTest::qWaitForWindowExposed(&control));
    control.Field(0)->setFocus();
    // Each key goes to whichever widget holds focus at that moment, so the control's own focus
    // moves decide which field receives the next key.
    for (QChar key : keys) {
      QWidget* target = QApplication::focusWidget();
      QVERIFY(target != nullptr);
      QTest::keyClick(target, key.toLatin1());
    }
    QCOMPARE(QString::fromLatin1(control.GetAddressText()), text);
  }

  // "12." fills field one and the dot moves focus on. Backspace in the empty second field returns
  // to field one, and the next backspace deletes the 2, leaving 1.0.0.0.
  void BackspaceInEmptyFieldGoesBack() {
    AddressCtrl control;
    control.show();
    QVERIFY(QTest::qWaitForWindowExposed(&control));
    control.Field(0)->setFocus();
    QTest::keyClicks(control.Field(0), "12.");
    QCOMPARE(QApplication::focusWidget(), control.Field(1));
    QTest::keyClick(control.Field(1), Qt::Key_Backspace);
    QCOMPARE(QApplication::focusWidget(), control.Field(0));
    QTest::keyClick(control.Field(0), Qt::Key_Backspace);
    QCOMPARE(QString::fromLatin1(control.GetAddressText()), QStringLiteral("1.0.0.0"));
  }

  // The control takes its text and base colours from the application palette when it is built and
  // keeps them; later palette changes reach only controls created afterwards. The original palette
  // is restored at the end for the tests that follow.
  void ColoursStayWhenTheDesktopPaletteChanges() {
    const QPalette original = QApplication::palette();
    AddressCtrl control;
    const QColor text = control.TextColour();
    const QColor back = control.BackColour();
    QCOMPARE(text, original.color(QPalette::Active, QPalette::Text));
    QCOMPARE(back, original.color(QPalette::Active, QPalette::Base));

    QPalette changed = original;
    changed.setColor(QPalette::Text, QColor(250, 0, 250));
    changed.setColor(QPalette::Base, QColor(10, 20, 30));
    QApplication::setPalette(changed);
    // Lets the palette-change events be delivered before the fields are checked.
    QCoreApplication::processEvents();
    for (int i = 0; i < 4; ++i) {
      QCOMPARE(control.Field(i)->palette().color(QPalette::Active, QPalette::Text), text);
      QCOMPARE(control.Field(i)->palette().color(QPalette::Active, QPalette::Base), back);
    }
    // A control made after the change takes the new colours.
    AddressCtrl later;
    QCOMPARE(later.Field(0)->palette().color(QPalette::Active, QPalette::Base), QColor(10, 20, 30));
    QApplication::setPalette(original);
  }
};

// QTEST_MAIN provides main with a QApplication; the moc include builds the meta code for the
// Q_OBJECT class defined in this file.
QTEST_MAIN(TestAddressCtrl)
#include "TestAddressCtrl.moc"
