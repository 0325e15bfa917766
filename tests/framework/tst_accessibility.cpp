/*
 * Checks what Qt's accessibility layer reports for the framework's controls: roles, names,
 * descriptions, label relations, the children of lists and combo boxes, text reading and editing,
 * and the press action on picture buttons. One TApplication lives for the whole run. A fresh
 * Window with one of each control kind is built before every test and destroyed after it. Windowed
 * controls are inspected through the widget they host, because that is the object a screen reader
 * reaches. Press tests watch the button's mouse-down, click and mouse-up handlers through the
 * shared log, which stays empty until the press is delivered after doAction has returned.
 */
#include "framework/TApplication.h"
#include "framework/TCustomComboBox.h"
#include "framework/TCustomListBox.h"
#include "framework/TEdit.h"
#include "framework/TForm.h"
#include "framework/THeldInputLoop.h"
#include "framework/TImage.h"
#include "framework/TLabel.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// A list box fixed at three file-name rows, announced once by rowsChanged in the constructor so
// the rows are reported from the start.
class Rows : public TCustomListBox {
public:
    Rows() { rowsChanged(); }

protected:
    int RowCount() const override { return 3; }
    // The index is expected in 0..2, the range that RowCount gives.
    QString RowText(int index) const override { return QStringList{"alpha.txt", "beta.txt", "gamma.txt"}.at(index); }
};

// Two drive entries with the first chosen, so the combo starts with the value "c:".
class Choices : public TCustomComboBox {
public:
    Choices()
    {
        addItem(QStringLiteral("c:"));
        addItem(QStringLiteral("d:"));
        SetItemIndex(0);
    }
};

// Returns the interface Qt's accessibility registry gives for the object;
// rolesNamesAndDescriptions checks the result for null before using it.
QAccessibleInterface* of(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// The objects that iface is related to by relation, as Qt hands them to a
// screen reader.
QList<QObject*> related(QAccessibleInterface* iface, QAccessible::Relation relation)
{
    QList<QObject*> objects;
    // Each entry pairs another interface with a set of relation flags; only entries whose flags
    // include the requested relation are kept, in the order Qt lists them.
    for (const auto& [other, kind] : iface->relations(relation)) {
        if (kind & relation)
            objects << other->object();
    }
    return objects;
}

// A window with one of each control kind, set up as the main window sets up
// its own: a captioned edit box, a picture button, a logo, a list and a combo box.
struct Window {
    // Build order matters only where a step needs an earlier one: the caption is tied to edit
    // after both exist, and the window is shown last so every control starts out visible.
    Window()
    {
        window.resize(400, 300);
        caption = new TLabel(&window);
        caption->SetBounds(10, 10, 80, 13);
        caption->SetCaption("Название файла");
        edit = new TEdit(&window);
        edit->SetBounds(10, 30, 140, 21);
        edit->SetText("Zandrels_collections");
        edit->SetHint("Если хотите, то укажите имя коллекции");
        // Tying the label to edit makes the edit box take its accessible name from the caption,
        // and creates the Label and Labelled relations checked below.
        caption->SetFocusControl(edit);
        lonelyEdit = new TEdit(&window);
        lonelyEdit->SetBounds(160, 30, 60, 21);

        button = new TImage(&window);
        button->SetBounds(10, 60, 120, 29);
        button->SetHint("Если все готово, то жми!");
        button->SetAccessibleName("Переименовать");
        // Logs the position and shift state of the press, so a test can see where a screen-reader
        // press landed.
        button->SetOnMouseDown([this](QObject*, TMouseButton, TShiftState shift, int x, int y) {
            log << QStringLiteral("down %1,%2 %3").arg(x).arg(y).arg(shift);
        });
        // Logs the click, then forwards it to onClick if a test has set one, which lets a test run
        // code from inside the click.
        button->SetOnClick([this](QObject* sender) {
            log << QStringLiteral("click");
            if (onClick)
                onClick(sender);
        });
        button->SetOnMouseUp([this](QObject*, TMouseButton, TShiftState shift, int x, int y) {
            log << QStringLiteral("up %1,%2 %3").arg(x).arg(y).arg(shift);
        });

        logo = new TImage(&window);
        logo->SetBounds(200, 60, 87, 90);
        logo->SetHint("Автор программы  - Зандрел Ливар");
        logo->SetAccessibleName("Логотип");
        holder = new TImage(&window);
        // Never given bounds; it exists only to be hidden, for hiddenPictureIsInvisible.
        holder->SetVisible(false);

        // The list and combo are built without a parent and then reparented into the window.
        list = new Rows;
        list->setParent(&window);
        list->SetBounds(10, 160, 169, 100);
        list->SetAccessibleName("Файлы источника");
        list->SetHint("Подлежащие переименовки файлы");
        combo = new Choices;
        combo->setParent(&window);
        combo->SetBounds(200, 160, 169, 19);
        combo->SetHint("Указываем диск - Источник");
        combo->SetAccessibleName("Диск источника");
        window.show();
    }

    QWidget window;
    TLabel* caption = nullptr;
    TEdit* edit = nullptr;
    TEdit* lonelyEdit = nullptr;
    TImage* button = nullptr;
    TImage* logo = nullptr;
    TImage* holder = nullptr;
    Rows* list = nullptr;
    Choices* combo = nullptr;
    // Ordered record of "down", "click" and "up" entries from the picture button; the press tests
    // compare it whole.
    QStringList log;
    // Optional hook that runs inside the click handler; empty unless a test sets it.
    std::function<void(QObject*)> onClick;
};

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TApplication> m_application;
    std::unique_ptr<Window> m_window;

    // The object a screen reader sees for a control: windowed controls are
    // reached through the widget they host.
    QObject* seen(const QString& control) const
    {
        // A windowed control is reached through its hosted widget: the edit boxes through
        // LineEdit, and the list and combo through focusProxy. An unknown name gives null.
        const Window& w = *m_window;
        if (control == "caption")
            return w.caption;
        if (control == "edit")
            return w.edit->LineEdit();
        if (control == "lonely edit")
            return w.lonelyEdit->LineEdit();
        if (control == "button")
            return w.button;
        if (control == "logo")
            return w.logo;
        if (control == "list")
            return w.list->focusProxy();
        if (control == "combo")
            return w.combo->focusProxy();
        return nullptr;
    }

    QAccessibleActionInterface* buttonActions() const
    {
        QAccessibleInterface* iface = of(m_window->button);
        // Null when the button has no accessibility interface.
        return iface != nullptr ? iface->actionInterface() : nullptr;
    }

private slots:
    void initTestCase() { m_application = std::make_unique<TApplication>(); }
    void cleanupTestCase() { m_application.reset(); }
    // A new Window per test, so the log, onClick and any changed names or bindings do not carry
    // over into the next test.
    void init() { m_window = std::make_unique<Window>(); }
    void cleanup() { m_window.reset(); }

    // The label's own description is empty. The edit box takes its name from the caption and its
    // description from its hint. The unlabelled box reports both as empty.
    void rolesNamesAndDescriptions_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");

        QTest::newRow("picture button") << "button" << QAccessible::Button << "Переименовать"
                                        << "Если все готово, то жми!";
        QTest::newRow("logo") << "logo" << QAccessible::Graphic << "Логотип"
                              << "Автор программы  - Зандрел Ливар";
        QTest::newRow("label") << "caption" << QAccessible::StaticText << "Название файла"
                               << "";
        QTest::newRow("edit box named by its label") << "edit" << QAccessible::EditableText << "Название файла"
                                                     << "Если хотите, то укажите имя коллекции";
        QTest::newRow("edit box without a label") << "lonely edit" << QAccessible::EditableText << ""
                                                  << "";
        QTest::newRow("list") << "list" << QAccessible::List << "Файлы источника"
                              << "Подлежащие переименовки файлы";
        QTest::newRow("combo box") << "combo" << QAccessible::ComboBox << "Диск источника"
                                   << "Указываем диск - Источник";
    }

    void rolesNamesAndDescriptions()
    {
        QFETCH(QString, control);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        QFETCH(QString, description);

        QAccessibleInterface* iface = of(seen(control));
        QVERIFY(iface != nullptr);
        QCOMPARE(iface->role(), role);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QCOMPARE(iface->text(QAccessible::Description), description);
        // Every control in the table belongs to the shown window, so none may report invisible.
        QVERIFY(!iface->state().invisible);
    }

    void ownNameOutranksTheLabel()
    {
        // An accessible name set on the control itself wins over the name that comes from its
        // label.
        m_window->edit->SetAccessibleName("Имя коллекции");
        QCOMPARE(of(m_window->edit->LineEdit())->text(QAccessible::Name), QStringLiteral("Имя коллекции"));
    }

    void hiddenPictureIsInvisible()
    {
        QAccessibleInterface* iface = of(m_window->holder);
        QCOMPARE(iface->role(), QAccessible::Graphic);
        // The hidden picture keeps its Graphic role but reports invisible.
        QVERIFY(iface->state().invisible);
    }

    void labelAndEditBoxAreTiedBothWays()
    {
        // A single box interface is reused after the label is retargeted, to show that the old box
        // loses both its name and its relation.
        QAccessibleInterface* box = of(m_window->edit->LineEdit());
        QCOMPARE(related(box, QAccessible::Label), QList<QObject*>{m_window->caption});
        QCOMPARE(related(of(m_window->caption), QAccessible::Labelled), QList<QObject*>{m_window->edit->LineEdit()});
        QVERIFY(related(of(m_window->lonelyEdit->LineEdit()), QAccessible::Label).isEmpty());

        // Tied to another box, the label names that one instead.
        m_window->caption->SetFocusControl(m_window->lonelyEdit);
        QCOMPARE(box->text(QAccessible::Name), QString());
        QVERIFY(related(box, QAccessible::Label).isEmpty());
        QCOMPARE(of(m_window->lonelyEdit->LineEdit())->text(QAccessible::Name), QStringLiteral("Название файла"));
    }

    void listRowsCarryTheirTexts()
    {
        QAccessibleInterface* list = of(m_window->list->focusProxy());
        QStringList rows;
        // The list interface's children are its rows, in row order, each with the ListItem role.
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* row = list->child(i);
            QCOMPARE(row->role(), QAccessible::ListItem);
            rows << row->text(QAccessible::Name);
        }
        QCOMPARE(rows, (QStringList{"alpha.txt", "beta.txt", "gamma.txt"}));
    }

    void comboBoxShowsItsChoiceAndEntries()
    {
        QAccessibleInterface* combo = of(m_window->combo->focusProxy());
        // Choosing index 1 makes the combo's Value "d:".
        m_window->combo->SetItemIndex(1);
        QCOMPARE(combo->text(QAccessible::Value), QStringLiteral("d:"));
        QCOMPARE(combo->text(QAccessible::Name), QStringLiteral("Диск источника"));
        // The combo exposes exactly one child, its entry list, which points back to the combo as
        // its parent.
        QCOMPARE(combo->childCount(), 1);
        QAccessibleInterface* entries = combo->child(0);
        QCOMPARE(entries->role(), QAccessible::List);
        // Dropped down, the list is a window of its own: it carries the selector's name.
        QCOMPARE(entries->text(QAccessible::Name), QStringLiteral("Диск источника"));
        QCOMPARE(entries->parent()->object(), m_window->combo->focusProxy());
        QCOMPARE(combo->indexOfChild(entries), 0);
        QStringList texts;
        for (int i = 0; i < entries->childCount(); ++i)
            texts << entries->child(i)->text(QAccessible::Name);
        QCOMPARE(texts, (QStringList{"c:", "d:"}));

        QVERIFY(combo->state().collapsed);
        // The show-menu action toggles the popup. The first call expands it and the second
        // collapses it; QTRY waits because the state can change after the call returns.
        combo->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QTRY_VERIFY(combo->state().expanded);
        combo->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QTRY_VERIFY(combo->state().collapsed);
    }

    void editBoxTextIsReadAndEditedThroughItsBox()
    {
        QLineEdit* box = m_window->edit->LineEdit();
        QAccessibleInterface* iface = of(box);
        QAccessibleTextInterface* text = iface->textInterface();
        QAccessibleEditableTextInterface* editable = iface->editableTextInterface();
        QVERIFY(text != nullptr && editable != nullptr);
        QVERIFY(iface->state().editable);

        QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("Zandrels_collections"));
        // "Zandrels_collections" has 20 characters.
        QCOMPARE(text->characterCount(), 20);
        // The end offset is exclusive: 9..20 yields characters 9 to 19, "collections". With an end
        // of 99, the range is cut at the length, so 15..99 yields "tions".
        QCOMPARE(text->text(9, 20), QStringLiteral("collections"));
        QCOMPARE(text->text(15, 99), QStringLiteral("tions"));

        // Replacing 0..8 swaps "Zandrels" for "Mine", giving 16 characters. Inserting "!" at 4
        // gives "Mine!_collections", and deleting 5..17 leaves "Mine!".
        editable->replaceText(0, 8, QStringLiteral("Mine"));
        QCOMPARE(box->text(), QStringLiteral("Mine_collections"));
        editable->insertText(4, QStringLiteral("!"));
        editable->deleteText(5, 17);
        QCOMPARE(m_window->edit->Text(), std::string("Mine!"));
        // Out of range is refused rather than applied at the cursor.
        editable->insertText(40, QStringLiteral("x"));
        // A start past the end is refused like the out-of-range insert, so the text stays "Mine!".
        editable->deleteText(3, 2);
        QCOMPARE(box->text(), QStringLiteral("Mine!"));
        // The edits went through the box's own editing, so they undo.
        box->undo();
        QCOMPARE(box->text(), QStringLiteral("Mine!_collections"));

        // Selection 0 set to 1..3 covers characters 1 and 2, "in".
        text->setSelection(0, 1, 3);
        int start = -1;
        int end = -1;
        text->selection(0, &start, &end);
        QCOMPARE(std::pair(start, end), std::pair(1, 3));
        QCOMPARE(box->selectedText(), QStringLiteral("in"));
        QCOMPARE(text->selectionCount(), 1);
        text->removeSelection(0);
        QCOMPARE(text->selectionCount(), 0);
        text->setCursorPosition(2);
        QCOMPARE(box->cursorPosition(), 2);

        const QRect first = text->characterRect(0);
        const QRect second = text->characterRect(1);
        QVERIFY(first.isValid() && second.isValid());
        // Adjacent character cells touch with no gap, and the point at the centre of the second
        // cell maps back to offset 1.
        QCOMPARE(second.left(), first.right() + 1);
        QCOMPARE(text->offsetAtPoint(second.center()), 1);
    }

    void onlyTheClickablePictureHasThePressAction()
    {
        // Only the button has a click handler, so only it offers press. The logo still offers an
        // image interface whose description is its hint.
        QVERIFY(buttonActions()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        QVERIFY(
            !of(m_window->logo)->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        QVERIFY(of(m_window->logo)->imageInterface() != nullptr);
        QCOMPARE(of(m_window->logo)->imageInterface()->imageDescription(),
                 QStringLiteral("Автор программы  - Зандрел Ливар"));
    }

    void pressActionClicksOnceAfterReturning()
    {
        // doAction returns before any handler runs; the press is delivered later through the event
        // loop.
        buttonActions()->doAction(QAccessibleActionInterface::pressAction());
        // The caller is answered before anything runs.
        QVERIFY(m_window->log.isEmpty());
        // The press lands at the centre of the 120×29 bounds: QRect::center gives (0+119)/2 = 59
        // and (0+28)/2 = 14. Mouse-down carries ssLeft, and mouse-up carries 0.
        const QStringList once{QStringLiteral("down 59,14 %1").arg(ssLeft), "click", "up 59,14 0"};
        QTRY_COMPARE(m_window->log, once);
        // Waiting afterwards shows that one press yields exactly one down/click/up triple.
        QTest::qWait(50);
        QCOMPARE(m_window->log, once);
    }

    void pressDuringAClickWaitsForItsEnd()
    {
        // The click gives the event loop a turn, as a long run does, and a
        // screen reader presses again meanwhile.
        int clicks = 0;
        // The first click presses again and pumps events twice, as a long handler might. The
        // counter stops the second click from recursing. The expected log shows that the second
        // press starts only after the first press's mouse-up.
        m_window->onClick = [&](QObject*) {
            if (++clicks > 1)
                return;
            buttonActions()->doAction(QAccessibleActionInterface::pressAction());
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            m_window->log << "run ends";
        };
        buttonActions()->doAction(QAccessibleActionInterface::pressAction());
        const QString down = QStringLiteral("down 59,14 %1").arg(ssLeft);
        QTRY_COMPARE(m_window->log,
                     (QStringList{down, "click", "run ends", "up 59,14 0", down, "click", "up 59,14 0"}));
    }

    void modalBoxBlocksThePressAsItBlocksTheMouse()
    {
        auto box
            = std::make_unique<QMessageBox>(QMessageBox::Critical, QStringLiteral("Тарвек"),
                                            QStringLiteral("'abc' is not a valid integer value."), QMessageBox::Ok);
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
        QVERIFY(QApplication::activeModalWidget() == box.get());
        // With an application-modal box up, the press produces nothing within 50 ms. Once the box
        // is destroyed, a fresh press produces the three entries.
        buttonActions()->doAction(QAccessibleActionInterface::pressAction());
        QTest::qWait(50);
        QVERIFY(m_window->log.isEmpty());

        box.reset();
        buttonActions()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(m_window->log.size(), 3);
    }

    void pressActionNamesTheShortCut()
    {
        // The press action has no key binding until a shortcut is set; after that, the shortcut
        // text is reported.
        QVERIFY(buttonActions()->keyBindingsForAction(QAccessibleActionInterface::pressAction()).isEmpty());
        m_window->button->SetShortCut("Ctrl+Return");
        QCOMPARE(buttonActions()->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
                 QStringList{"Ctrl+Return"});
    }

    // While a run holds the user's input, a press and text edits through
    // the screen reader are refused; afterwards nothing of them arrives.
    void pressesAndEditsAreRefusedDuringARun()
    {
        QLineEdit* box = m_window->edit->LineEdit();
        QAccessibleInterface* iface = of(box);
        // THeldInputLoop holds input while Exec runs. The zero-delay timer therefore fires inside
        // the loop, and each press and edit is attempted while Holding is true. The loop is quit
        // 50 ms later.
        THeldInputLoop loop;
        QTimer::singleShot(0, [&] {
            QVERIFY(THeldInputLoop::Holding());
            buttonActions()->doAction(QAccessibleActionInterface::pressAction());
            iface->editableTextInterface()->replaceText(0, 8, QStringLiteral("Mine"));
            iface->editableTextInterface()->insertText(0, QStringLiteral("x"));
            iface->editableTextInterface()->deleteText(0, 3);
            iface->setText(QAccessible::Value, QStringLiteral("Other"));
            QTimer::singleShot(50, [&] { loop.Quit(); });
        });
        loop.Exec();
        QVERIFY(!THeldInputLoop::Holding());
        QTest::qWait(50);
        // After the loop ends, nothing from the held attempts turns up: the log is empty and the
        // text is unchanged. The same calls made outside the loop do take effect.
        QVERIFY(m_window->log.isEmpty());
        QCOMPARE(box->text(), QStringLiteral("Zandrels_collections"));

        iface->setText(QAccessible::Value, QStringLiteral("Other"));
        QCOMPARE(box->text(), QStringLiteral("Other"));
        buttonActions()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(m_window->log.size(), 3);
    }

    // A form offers its controls to a screen reader, less the hidden ones.
    void formLeavesOutItsHiddenControls()
    {
        // The hidden holder sits at exactly the button's bounds, so childAt at a point on the
        // button must pick the visible button, not the hidden picture.
        TForm form;
        form.resize(300, 200);
        auto* button = new TImage(&form);
        button->SetBounds(10, 10, 120, 29);
        auto* holder = new TImage(&form);
        holder->SetBounds(10, 10, 120, 29);
        holder->SetVisible(false);
        auto* edit = new TEdit(&form);
        edit->SetBounds(10, 60, 100, 21);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        QAccessibleInterface* window = of(&form);
        QCOMPARE(window->role(), QAccessible::Window);
        QList<QObject*> offered;
        for (int i = 0; i < window->childCount(); ++i)
            offered << window->child(i)->object();
        // Children are offered in creation order without the hidden holder, so the edit is at
        // index 1 and the holder's index is -1.
        QCOMPARE(offered, (QList<QObject*>{button, edit}));
        QCOMPARE(window->indexOfChild(of(edit)), 1);
        QCOMPARE(window->indexOfChild(of(holder)), -1);
        QCOMPARE(of(button)->parent()->object(), &form);
        const QPoint onButton = button->mapToGlobal(QPoint(5, 5));
        QCOMPARE(window->childAt(onButton.x(), onButton.y())->object(), button);
    }

    void disabledButtonIsNotPressed()
    {
        // A disabled button drops press from its action names, and a press requested anyway logs
        // nothing.
        m_window->button->setEnabled(false);
        QVERIFY(!buttonActions()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        buttonActions()->doAction(QAccessibleActionInterface::pressAction());
        QTest::qWait(50);
        QVERIFY(m_window->log.isEmpty());
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
