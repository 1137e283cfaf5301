// The kit's accessibility interfaces: scroll areas a screen reader can walk
// while their scroll bars come and go, and combo boxes named by their label
// and their chosen option.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <functional>
#include <string>
#include <vector>

#include "IvraKit/UI/Theme/IvraAccessibleComboBox.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleScrollArea.hpp"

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

}  // namespace
}  // namespace ivra::ui
