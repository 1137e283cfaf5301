// The kit's accessibility interfaces: scroll areas a screen reader can walk
// while their scroll bars come and go, combo boxes named by their label and
// their chosen option that a screen reader can focus, line edits that answer
// every word asked of them, disclosure headers that say whether they are
// open, names announced only when they change, and the language button's menu.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IvraKit/TestSupport.hpp"
#include "IvraKit/UI/Components/IvraDisclosureButton.hpp"
#include "IvraKit/UI/Language/IvraLanguageControls.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleComboBox.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleLineEdit.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleScrollArea.hpp"
#include "IvraKitUI/AccessibleNameWatch.hpp"
#include "IvraKitUI/BoundedAnswer.hpp"

namespace ivra::ui {
namespace {

void settle() {
    for (int round = 0; round < 3; ++round) QApplication::processEvents();
}

// A screen reader takes the count, the window is resized (the bars come or
// go), then it asks for each child it counted: an index past the children of
// now gets none, every other child is found again at its index. Item views and
// text editors keep their own interfaces.
TEST(IvraAccessibleScrollArea, ChildrenFollowTheScrollBarsAndNoIndexReadsPastThem) {
    ivraInstallAccessibleScrollAreas();
    QWidget window;
    auto* area = new QScrollArea(&window);
    auto* content = new QWidget;
    content->setFixedSize(400, 400);
    area->setWidget(content);
    window.show();

    struct Size {
        const char* what;
        QSize size;
        int children;  // the viewport and the container of each bar that shows
    };
    const Size sizes[] = {{"no bar", {600, 600}, 1}, {"both bars", {200, 200}, 3}, {"vertical bar", {500, 300}, 2},
                          {"no bar again", {600, 600}, 1}, {"horizontal bar", {300, 500}, 2}, {"both bars again", {150, 150}, 3}};
    area->resize(sizes[0].size);
    settle();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(area);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Client);
    for (std::size_t step = 1; step < std::size(sizes); ++step) {
        SCOPED_TRACE(std::string(sizes[step - 1].what) + " to " + sizes[step].what);
        const int counted = accessible->childCount();
        EXPECT_EQ(counted, sizes[step - 1].children);
        area->resize(sizes[step].size);
        settle();
        const int now = accessible->childCount();
        EXPECT_EQ(now, sizes[step].children);
        EXPECT_EQ(accessible->child(-1), nullptr);
        for (int index = 0; index < std::max(counted, now) + 2; ++index) {
            QAccessibleInterface* child = accessible->child(index);
            if (index >= now) {
                EXPECT_EQ(child, nullptr) << "child " << index << " of " << now;
                continue;
            }
            ASSERT_NE(child, nullptr) << "child " << index << " of " << now;
            EXPECT_EQ(accessible->indexOfChild(child), index);
            EXPECT_EQ(child->parent(), accessible);
        }
        EXPECT_EQ(accessible->child(0)->object(), area->viewport());
    }
    EXPECT_EQ(accessible->indexOfChild(nullptr), -1);

    // Scroll areas with an interface of their own keep it.
    auto* column = new QVBoxLayout(&window);
    auto* list = new QListView;
    auto* tree = new QTreeView;
    auto* text = new QPlainTextEdit;
    for (QWidget* view : std::vector<QWidget*>{list, tree, text}) column->addWidget(view);
    settle();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(list)->role(), QAccessible::List);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(tree)->role(), QAccessible::Tree);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(text)->role(), QAccessible::EditableText);
}

// The name carries the option: Qt's AT-SPI bridge passes no value of a combo
// box on, and a name change is what a screen reader announces.
TEST(IvraAccessibleComboBox, ALabelledBoxIsNamedByItsLabelAndItsChosenOption) {
    ivraInstallAccessibleComboBoxes();
    QComboBox box;
    box.addItems({QStringLiteral("2 GB"), QStringLiteral("10 GB"), QStringLiteral("25 GB")});
    box.show();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&box);
    ASSERT_NE(accessible, nullptr);

    struct Step {
        const char* what;
        std::function<void()> act;
        const char* name;
        const char* value;
    };
    const Step steps[] = {
        {"labelled", [&] { ivraLabelComboBox(box, QStringLiteral("Deleted Cache Limit")); }, "Deleted Cache Limit: 2 GB",
         "2 GB"},
        {"another option chosen", [&] { box.setCurrentIndex(2); }, "Deleted Cache Limit: 25 GB", "25 GB"},
        {"the chosen option's text changes", [&] { box.setItemText(2, QStringLiteral("25 GiB")); },
         "Deleted Cache Limit: 25 GiB", "25 GiB"},
        {"the label in another language", [&] { ivraLabelComboBox(box, QStringLiteral("Silinen Yedek Limiti")); },
         "Silinen Yedek Limiti: 25 GiB", "25 GiB"},
        {"no option shown", [&] { box.setCurrentIndex(-1); }, "Silinen Yedek Limiti", ""},
        {"the rows refilled", [&] {
             box.clear();
             box.addItems({QStringLiteral("1"), QStringLiteral("3")});
             box.setCurrentIndex(1);
         },
         "Silinen Yedek Limiti: 3", "3"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), step.name);
        EXPECT_EQ(box.accessibleName().toStdString(), step.name);
        EXPECT_EQ(accessible->text(QAccessible::Value).toStdString(), step.value);
    }
    EXPECT_EQ(accessible->role(), QAccessible::ComboBox);
}

/// "word 19: '' -1 -1": one lookup as a screen reader makes it, and Qt's answer.
std::string lookup(QAccessibleTextInterface& text, QAccessible::TextBoundaryType boundary, int offset) {
    int start = -7;
    int end = -7;
    const QString found = text.textAtOffset(offset, boundary, &start, &end);
    return std::string(boundary == QAccessible::WordBoundary ? "word " : "sentence ") + std::to_string(offset) + ": '" +
           found.toStdString() + "' " + std::to_string(start) + " " + std::to_string(end) + "\n";
}

/// The text interface of a field as a screen reader reaches it: a combo box's field through the box.
QAccessibleTextInterface* textOf(QWidget* field) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
    if (qobject_cast<QComboBox*>(field) != nullptr) accessible = accessible->child(1);
    return accessible != nullptr ? accessible->textInterface() : nullptr;
}

// The word and the sentence at the end of a field's text (the character count,
// -1 and -2 with the caret there) and past it, and at the start of a text that
// begins with a slash: where Qt's own line edit interface spins for good. Each
// field is asked in a child process given up after a generous bound; it must
// answer, and still take typing afterwards. A line edit, read-only or not and
// a combo box's, answers nothing at and past the end; Qt's text editors answer
// as they always have, at once.
TEST(IvraAccessibleLineEdit, TheWordAndTheSentenceAtAndPastTheEndAnswerAtOnce) {
    ivraInstallAccessibleComboBoxes();
    ivraInstallAccessibleLineEdits();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* field = new QLineEdit;
    auto* readOnly = new QLineEdit;
    readOnly->setReadOnly(true);
    auto* box = new QComboBox;
    box->setEditable(true);
    auto* notes = new QPlainTextEdit;
    notes->setReadOnly(true);
    for (QWidget* widget : std::vector<QWidget*>{field, readOnly, box, notes}) column->addWidget(widget);
    window.show();
    settle();

    const QString texts[] = {QStringLiteral("/tmp/card image.img"), QStringLiteral("Hello world. Second one!"),
                             QStringLiteral("ü ğ şı"), QStringLiteral("x")};
    const struct {
        const char* what;
        QWidget* widget;
        std::function<void(const QString&)> fill;
        std::function<QString()> read;
        bool lineEdit;
    } kinds[] = {
        {"line edit", field, [&](const QString& text) { field->setText(text); }, [&] { return field->text(); }, true},
        {"read-only line edit", readOnly, [&](const QString& text) { readOnly->setText(text); },
         [&] { return readOnly->text(); }, true},
        {"combo box's field", box, [&](const QString& text) { box->setEditText(text); }, [&] { return box->currentText(); },
         true},
        {"read-only text editor", notes,
         [&](const QString& text) {
             notes->setPlainText(text);
             notes->moveCursor(QTextCursor::End);
         },
         [&] { return notes->toPlainText(); }, false},
    };
    for (const auto& kind : kinds) {
        for (const QString& text : texts) {
            SCOPED_TRACE(std::string(kind.what) + " reading \"" + text.toStdString() + "\"");
            kind.fill(text);
            settle();
            QAccessibleTextInterface* accessible = textOf(kind.widget);
            ASSERT_NE(accessible, nullptr);
            const int count = accessible->characterCount();
            ASSERT_EQ(count, text.size());
            const int offsets[] = {count, count + 1, -1, -2};
            const std::optional<std::string> answers = ivra::ui::testing::answerWithin(
                [&] {
                    std::string all;
                    for (const auto boundary : {QAccessible::WordBoundary, QAccessible::SentenceBoundary})
                        for (const int offset : offsets) all += lookup(*accessible, boundary, offset);
                    // Still answering: typing reaches the field.
                    QWidget* typed = kind.widget == box ? static_cast<QWidget*>(box->lineEdit()) : kind.widget;
                    typed->setFocus();
                    QTest::keyClicks(typed, QStringLiteral("z"));
                    return all + "typed: " + kind.read().toStdString();
                },
                std::chrono::seconds(20));
            ASSERT_TRUE(answers.has_value()) << "no answer in 20 s";
            const std::string typed = kind.widget == readOnly || kind.widget == notes ? text.toStdString()
                                                                                      : text.toStdString() + "z";
            if (kind.lineEdit) {
                std::string expected;
                for (const char* boundary : {"word ", "sentence "})
                    for (const int offset : offsets) expected += boundary + std::to_string(offset) + ": '' -1 -1\n";
                EXPECT_EQ(*answers, expected + "typed: " + typed);
            } else {
                EXPECT_NE(answers->find("typed: " + typed), std::string::npos) << *answers;
            }
        }
    }

    // Inside the text, as Qt reads it: from the edge of an item at or before
    // the offset to the next one; from the start where the text opens with no item.
    field->setText(QStringLiteral("/tmp/card image.img"));
    QAccessibleTextInterface* accessible = textOf(field);
    const struct {
        QAccessible::TextBoundaryType boundary;
        int offset;
        const char* answer;
    } inside[] = {{QAccessible::WordBoundary, 0, "word 0: '/' 0 1\n"},
                  {QAccessible::WordBoundary, 4, "word 4: '/' 4 5\n"},
                  {QAccessible::WordBoundary, 6, "word 6: 'card' 5 9\n"},
                  {QAccessible::WordBoundary, 18, "word 18: 'img' 16 19\n"},
                  {QAccessible::SentenceBoundary, 0, "sentence 0: '/tmp/card image.img' 0 19\n"}};
    for (const auto& ask : inside) {
        const auto answer = ivra::ui::testing::answerWithin([&] { return lookup(*accessible, ask.boundary, ask.offset); },
                                                            std::chrono::seconds(20));
        ASSERT_TRUE(answer.has_value()) << ask.answer << " got no answer in 20 s";
        EXPECT_EQ(*answer, ask.answer);
    }
}

// Apart from those lookups the kit's line edit interface is Qt's own: the
// same role, names, states and text, the same answers to every other lookup
// at every offset, the same caret, selection and edits. Qt's interface is
// made with the kit's factory taken away.
TEST(IvraAccessibleLineEdit, EveryOtherAnswerIsQtsOwn) {
    ivraInstallAccessibleLineEdits();
    struct Field {
        const char* what;
        std::function<void(QLineEdit&)> make;
    };
    const Field fields[] = {
        {"plain", [](QLineEdit& field) { field.setText(QStringLiteral("Hello world. Second one!")); }},
        {"path, named", [](QLineEdit& field) {
             field.setText(QStringLiteral("/tmp/card image.img"));
             field.setAccessibleName(QStringLiteral("Source"));
             field.setCursorPosition(5);
         }},
        {"read-only", [](QLineEdit& field) {
             field.setText(QStringLiteral("ü ğ şı"));
             field.setReadOnly(true);
         }},
        {"password", [](QLineEdit& field) {
             field.setText(QStringLiteral("secret"));
             field.setEchoMode(QLineEdit::Password);
         }},
        {"empty, with a placeholder", [](QLineEdit& field) { field.setPlaceholderText(QStringLiteral("Search files")); }},
    };
    const auto describe = [](QAccessibleInterface& accessible) {
        std::string all = std::to_string(accessible.role()) + "|";
        const QAccessible::State state = accessible.state();
        for (const bool flag : {bool(state.editable), bool(state.readOnly), bool(state.passwordEdit),
                                bool(state.selectableText), bool(state.focusable), bool(state.invisible), bool(state.multiLine), bool(state.hasPopup)})
            all += flag ? "1" : "0";
        for (const auto kind : {QAccessible::Name, QAccessible::Value, QAccessible::Description, QAccessible::Help})
            all += "|" + accessible.text(kind).toStdString();
        all += "|" + accessible.actionInterface()->actionNames().join(QLatin1Char(',')).toStdString();
        QAccessibleTextInterface& text = *accessible.textInterface();
        const int count = text.characterCount();
        all += "|" + std::to_string(count) + "|" + text.text(0, count).toStdString() + "|" +
               std::to_string(text.cursorPosition()) + "|" + std::to_string(text.selectionCount());
        for (int offset = -2; offset <= count + 1; ++offset) {
            for (const auto boundary : {QAccessible::CharBoundary, QAccessible::WordBoundary,
                                        QAccessible::SentenceBoundary, QAccessible::LineBoundary,
                                        QAccessible::ParagraphBoundary, QAccessible::NoBoundary}) {
                int start = -7;
                int end = -7;
                all += "|" + text.textBeforeOffset(offset, boundary, &start, &end).toStdString() + std::to_string(start) +
                       "," + std::to_string(end);
                all += "|" + text.textAfterOffset(offset, boundary, &start, &end).toStdString() + std::to_string(start) +
                       "," + std::to_string(end);
                // Qt's own word and sentence lookups are compared inside the text, where they answer.
                const bool spins = (boundary == QAccessible::WordBoundary || boundary == QAccessible::SentenceBoundary) &&
                                   (offset <= 0 || offset >= count);
                if (!spins) {
                    all += "|" + text.textAtOffset(offset, boundary, &start, &end).toStdString() +
                           std::to_string(start) + "," + std::to_string(end);
                }
            }
            const QRect rect = text.characterRect(offset);
            all += "|" + std::to_string(rect.x()) + "," + std::to_string(rect.y()) + "," + std::to_string(rect.width()) +
                   "," + std::to_string(rect.height());
        }
        return all;
    };
    const auto edit = [](QAccessibleInterface& accessible, QLineEdit& field) {
        QAccessibleTextInterface& text = *accessible.textInterface();
        QAccessibleEditableTextInterface& editable = *accessible.editableTextInterface();
        std::string all;
        text.setSelection(0, 1, 4);
        all += field.selectedText().toStdString() + "|";
        int start = 0;
        int end = 0;
        text.selection(0, &start, &end);
        all += std::to_string(start) + "," + std::to_string(end) + "|";
        text.removeSelection(0);
        text.setCursorPosition(2);
        all += std::to_string(field.cursorPosition()) + "|";
        editable.insertText(1, QStringLiteral("AB"));
        all += field.text().toStdString() + "|";
        editable.deleteText(0, 2);
        all += field.text().toStdString() + "|";
        editable.replaceText(0, 1, QStringLiteral("xyz"));
        all += field.text().toStdString() + "|";
        accessible.setText(QAccessible::Value, QStringLiteral("set"));
        all += field.text().toStdString();
        return all;
    };
    for (const Field& made : fields) {
        SCOPED_TRACE(made.what);
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        QAccessible::removeFactory(&ivraAccessibleLineEditFactory);
        auto* qtField = new QLineEdit;
        made.make(*qtField);
        row->addWidget(qtField);
        QAccessibleInterface* qts = QAccessible::queryAccessibleInterface(qtField);
        QAccessible::installFactory(&ivraAccessibleLineEditFactory);
        auto* kitField = new QLineEdit;
        made.make(*kitField);
        row->addWidget(kitField);
        QAccessibleInterface* kits = QAccessible::queryAccessibleInterface(kitField);
        window.show();
        settle();
        // Both at the same place, so that the characters' rectangles compare.
        kitField->setGeometry(qtField->geometry());
        ASSERT_NE(qts, kits);
        EXPECT_EQ(describe(*kits), describe(*qts));
        EXPECT_EQ(edit(*kits, *kitField), edit(*qts, *qtField));
    }
}

// A screen reader gives a combo box the focus through the SetFocus action
// (Qt's bridge has no other way), as it does any other control.
TEST(IvraAccessibleComboBox, AScreenReaderCanGiveItTheFocus) {
    ivraInstallAccessibleComboBoxes();
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* before = new QLineEdit;
    auto* box = new QComboBox;
    box->addItems({QStringLiteral("2 GB"), QStringLiteral("10 GB")});
    row->addWidget(before);
    row->addWidget(box);
    window.show();
    QApplication::setActiveWindow(&window);
    before->setFocus();
    settle();
    ASSERT_EQ(QApplication::focusWidget(), before);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    const QStringList names = actions->actionNames();
    EXPECT_EQ(names.mid(0, 2), (QStringList{QAccessibleActionInterface::showMenuAction(),
                                           QAccessibleActionInterface::pressAction()}));
    EXPECT_TRUE(names.contains(QAccessibleActionInterface::setFocusAction()));
    EXPECT_TRUE(accessible->state().focusable);
    actions->doAction(QAccessibleActionInterface::setFocusAction());
    settle();
    EXPECT_EQ(QApplication::focusWidget(), box);
    EXPECT_FALSE(box->view()->isVisible()) << "the focus alone opens nothing";
}

// A disclosure header tells a screen reader whether it is open, as its state
// and as its description (the state word in the given language, which every
// bridge passes on when it changes: the desktop tests hear it on the
// accessibility bus); Press clicks it.
TEST(IvraDisclosureButton, TellsAScreenReaderWhetherItIsExpanded) {
    IvraDisclosureButton header(QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(&header);
    row->addWidget(new QLabel(QStringLiteral("Virtual Disk Images (2)")));
    int clicks = 0;
    QObject::connect(&header, &QAbstractButton::clicked, [&] { ++clicks; });
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&header);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    const struct {
        bool expanded;
        IvraLanguage language;
        const char* description;
    } steps[] = {
        {false, IvraLanguage::en, "Collapsed"},    {true, IvraLanguage::en, "Expanded"},
        {true, IvraLanguage::tr, "Genişletildi"}, {false, IvraLanguage::tr, "Daraltıldı"},
        {false, IvraLanguage::de, "Collapsed"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.description);
        header.setExpanded(step.expanded, step.language);
        const QAccessible::State state = accessible->state();
        EXPECT_TRUE(state.expandable);
        EXPECT_EQ(bool(state.expanded), step.expanded);
        EXPECT_EQ(bool(state.collapsed), !step.expanded);
        EXPECT_EQ(accessible->text(QAccessible::Description).toStdString(), step.description);
    }
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(header.sizeHint(), header.minimumSizeHint()) << "a fixed header keeps its parts whole";
}

// A name given again unchanged is not announced again; a new one is.
TEST(IvraAccessibleName, OnlyANewNameIsAnnounced) {
    ivra::ui::testing::AccessibleNameWatch watch;
    QLineEdit field;
    const struct {
        const char* name;
        int announced;
    } steps[] = {{"Source", 1}, {"Source", 1}, {"Source", 1}, {"Kaynak", 2}, {"", 3}, {"", 3}};
    for (const auto& step : steps) {
        ivraSetAccessibleName(&field, QString::fromUtf8(step.name));
        EXPECT_EQ(field.accessibleName().toStdString(), step.name);
        EXPECT_EQ(watch.announced(&field), step.announced) << "after naming it \"" << step.name << "\"";
    }
}

// ShowMenu opens the globe button's menu as a click does, and an entry chosen
// through its own interface (Press) changes the language and closes the menu.
// The menu runs its own event loop while open: what happens in it is looked at
// from timers, and a menu still open after a generous bound is closed so that
// the test ends.
TEST(IvraLanguageMenuButton, AScreenReaderOpensTheMenuAndChoosingALanguageClosesIt) {
    ivra::testing::ScopedEnglishInterface english;
    IvraLanguage selection = IvraLanguage::tr;
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* button = new IvraLanguageMenuButton(&selection);
    row->addWidget(button);
    window.show();
    QApplication::setActiveWindow(&window);
    settle();
    QMenu* menu = button->languageMenu();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->state().hasPopup);
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));

    bool opened = false;
    bool chosen = false;
    bool leftOpen = false;
    QTimer choose;
    choose.setInterval(20);
    QObject::connect(&choose, &QTimer::timeout, [&] {
        if (!menu->isVisible() || chosen) return;
        opened = true;
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(menu);
        for (int index = 0; index < list->childCount(); ++index) {
            QAccessibleInterface* entry = list->child(index);
            if (entry == nullptr || entry->text(QAccessible::Name) != QStringLiteral("English")) continue;
            entry->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            chosen = true;
            return;
        }
    });
    choose.start();
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [&] {
        leftOpen = menu->isVisible();
        menu->hide();
    });
    bound.start(5000);
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    // The question is answered before the menu opens.
    EXPECT_FALSE(menu->isVisible());
    (void)QTest::qWaitFor([&] { return (chosen && !menu->isVisible()) || !bound.isActive(); }, 8000);
    choose.stop();
    EXPECT_TRUE(opened) << "ShowMenu opened no menu";
    EXPECT_TRUE(chosen) << "no English entry in the menu";
    EXPECT_EQ(selection, IvraLanguage::en);
    EXPECT_FALSE(leftOpen) << "the menu stayed open after the choice";
    EXPECT_FALSE(menu->isVisible());
}

}  // namespace
}  // namespace ivra::ui
