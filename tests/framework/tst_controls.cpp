/*
 * Tests the list and combo controls that host Qt views, plus Glyph's loading of pictures. The
 * tests cover the frame drawn around the hosted list view, uniform row heights in very long lists,
 * how a row-count change affects the selection, how double-clicks and keys reach the control's
 * overrides, when the combo calls Change, and glyph transparency. NumberList and ChoiceBox count
 * what reaches their virtual hooks. viewOf and rowRect find the QListView a control hosts and the
 * rectangle of one of its rows.
 */
#include "framework/Glyph.h"
#include "framework/TCustomComboBox.h"
#include "framework/TCustomListBox.h"
#include "tests/support/TestDir.h"

#include <QComboBox>
#include <QListView>
#include <QTest>

// Registers TFrame so it can be used as a QTest data column.
Q_DECLARE_METATYPE(TFrame)

namespace {

// A list box of numbered rows that records what reaches it.
class NumberList : public TCustomListBox {
public:
    explicit NumberList(int rows)
        : m_rows(rows)
    {
        rowsChanged();
    }
    // Changes the row count, then announces it through rowsChanged.
    void setRows(int rows)
    {
        m_rows = rows;
        rowsChanged();
    }

    int doubleClicks = 0;
    QList<int> keys;
    int rowAtDoubleClick = -1;

protected:
    int RowCount() const override { return m_rows; }
    QString RowText(int index) const override { return QStringLiteral("row %1").arg(index); }
    // Records the selected row at the time of the double-click.
    void DblClick() override
    {
        ++doubleClicks;
        rowAtDoubleClick = ItemIndex();
    }
    // Every key is recorded, but only Return is claimed with true. The test still sees Down move
    // the selection and Return leave it where it is.
    bool KeyDown(int key) override
    {
        keys << key;
        return key == Qt::Key_Return;
    }

private:
    int m_rows;
};

class ChoiceBox : public TCustomComboBox {
public:
    ChoiceBox()
    {
        for (const char* text : {"one", "two", "three"})
            addItem(QString::fromLatin1(text));
        SetItemIndex(0);
    }
    int changes = 0;

protected:
    void Change() override { ++changes; }
};

QListView* viewOf(QWidget& control)
{
    // Returns the first QListView among the control's descendants, or null if there is none.
    return control.findChild<QListView*>();
}

QRect rowRect(QWidget& control, int row)
{
    QListView* view = viewOf(control);
    return view->visualRect(view->model()->index(row, 0));
}

} // namespace

class TestControls : public QObject {
    Q_OBJECT

private slots:
    void frameSurroundsTheHostedWidget_data()
    {
        QTest::addColumn<TFrame>("frame");
        QTest::addColumn<int>("edge");
        QTest::newRow("none") << TFrame::None << 0;
        QTest::newRow("flat 1") << TFrame::Flat1 << 1;
        QTest::newRow("flat 2") << TFrame::Flat2 << 2;
    }
    void frameSurroundsTheHostedWidget()
    {
        QFETCH(TFrame, frame);
        QFETCH(int, edge);
        QWidget window;
        NumberList list(3);
        list.setParent(&window);
        list.SetBounds(16, 168, 169, 161);
        list.SetFrame(frame);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(list.geometry(), QRect(16, 168, 169, 161));
        // Each frame width insets the view on every side. For Flat2 the view sits at (2,2) and
        // measures 165×157.
        QCOMPARE(viewOf(list)->geometry(), QRect(edge, edge, 169 - 2 * edge, 161 - 2 * edge));
        const QImage shown = list.grab().toImage();
        // The outer pixel column is drawn in the Mid colour; Flat2 adds a Light column inside it.
        if (edge >= 1)
            QCOMPARE(shown.pixel(0, 80), list.palette().color(QPalette::Mid).rgb());
        if (edge == 2)
            QCOMPARE(shown.pixel(1, 80), list.palette().color(QPalette::Light).rgb());
    }

    void rowsAreUniformAndFollowTheControl()
    {
        NumberList list(100000);
        list.resize(169, 161);
        list.SetItemHeight(13);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QCOMPARE(list.Count(), 100000);
        // Rows are a uniform 13 pixels tall from the top of the view, so row 5 starts at 5 × 13 =
        // 65.
        QCOMPARE(rowRect(list, 0), QRect(rowRect(list, 0).left(), 0, rowRect(list, 0).width(), 13));
        QCOMPARE(rowRect(list, 5).top(), 65);

        list.SetItemIndex(99999);
        QCOMPARE(list.ItemIndex(), 99999);
        QCOMPARE(rowRect(list, 99999).height(), 13);
        // Selecting the last of 100000 rows scrolls it fully into view.
        QVERIFY(viewOf(list)->viewport()->rect().contains(rowRect(list, 99999)));

        // Shrinking the list clears the selection. Index 2 is past the two remaining rows, so it
        // is rejected and the selection stays -1.
        list.setRows(2);
        QCOMPARE(list.Count(), 2);
        QCOMPARE(list.ItemIndex(), -1);
        list.SetItemIndex(2);
        QCOMPARE(list.ItemIndex(), -1);
    }

    void doubleClicksAndKeysReachTheControl()
    {
        NumberList list(5);
        list.resize(169, 161);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QListView* view = viewOf(list);
        const QPoint third = rowRect(list, 2).center();

        // A single click selects row 2 without counting as a double-click; the double-click then
        // reports row 2.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, third);
        QCOMPARE(list.ItemIndex(), 2);
        QCOMPARE(list.doubleClicks, 0);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, third);
        QCOMPARE(list.doubleClicks, 1);
        QCOMPARE(list.rowAtDoubleClick, 2);

        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(list.ItemIndex(), 3);
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(list.keys, QList<int>({Qt::Key_Down, Qt::Key_Return}));
        QCOMPARE(list.ItemIndex(), 3);
    }

    void comboCallsChangeOnlyForTheUsersChoice()
    {
        ChoiceBox box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // Setting the index in code does not call Change. A user's Up key from index 2 to 1 calls
        // it once.
        box.SetItemIndex(2);
        QCOMPARE(box.changes, 0);
        QCOMPARE(box.Text(), std::string("three"));

        QTest::keyClick(box.findChild<QComboBox*>(), Qt::Key_Up);
        QCOMPARE(box.ItemIndex(), 1);
        QCOMPARE(box.changes, 1);
        // Index -1 clears the choice and leaves the text empty.
        box.SetItemIndex(-1);
        QCOMPARE(box.ItemIndex(), -1);
        QCOMPARE(box.Text(), std::string());
    }

    void glyphBackgroundIsTransparent()
    {
        TestDir dir;
        QImage image(16, 15, QImage::Format_RGB32);
        // A filled picture with one yellow pixel at (8,7). Its corners must come out fully
        // transparent while the yellow pixel is kept, and a missing file gives a null glyph.
        image.fill(QColor(255, 0, 255));
        image.setPixel(8, 7, qRgb(255, 255, 0));
        const std::string path = dir.pathOf("picture.bmp");
        QVERIFY(image.save(QString::fromStdString(path)));

        const QImage glyph = Glyph::fromResource(QString::fromStdString(path)).toImage();
        QCOMPARE(glyph.size(), QSize(16, 15));
        QCOMPARE(qAlpha(glyph.pixel(0, 14)), 0);
        QCOMPARE(qAlpha(glyph.pixel(15, 0)), 0);
        QCOMPARE(glyph.pixel(8, 7), qRgb(255, 255, 0));
        QVERIFY(Glyph::fromResource(QString::fromStdString(dir.pathOf("missing.bmp"))).isNull());
    }
};

QTEST_MAIN(TestControls)
#include "tst_controls.moc"
