// The welcome screen on the offscreen platform, driven as a user would.
// Here the service cannot be reached; the cloud tests (cloud_ui_test.cpp)
// run the screen against a real one.
#include "gui/welcome.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "cloud/client.h"
#include "gui/cloud/cloud_ui.h"
#include "gui/cloud/service.h"
#include "gui/palette.h"
#include "gui/widgets/table.h"
#include "modal.h"
#include "shell_fixture.h"
#include "welcome_run.h"

namespace gui::test {
namespace {

class welcomeTest : public shellFixture {
 protected:
  // Runs the screen with `step` inside it; gives what it returned.
  std::string run(std::function<void(welcomeScreen*)> step) {
    start(false, false);
    return runWelcome(*app, std::move(step));
  }
  QColor ink(QLabel* l) { return l->palette().color(QPalette::WindowText); }
};

TEST_F(welcomeTest, SignedOutTheCloudPanelAsksForTheAccountAndKeepsARefusalOnScreen) {
  settings->put("CloudEmail", "ann@example.org");
  settings->put("CloudURL", "http://127.0.0.1:1");  // nothing listens there
  std::string got = run([this](welcomeScreen* w) {
    EXPECT_FALSE(w->cloudPanel->isVisible());
    EXPECT_FALSE(w->filePanel->isVisible());
    EXPECT_EQ(w->focusWidget(), w->cloudBtn);
    w->cloudBtn->click();
    EXPECT_TRUE(w->signPart->isVisible());
    EXPECT_FALSE(w->bookPart->isVisible());
    EXPECT_EQ(w->email->text(), "ann@example.org");
    EXPECT_EQ(w->focusWidget(), w->password) << "the e-mail is there already";
    EXPECT_TRUE(w->signInBtn->isDefault());
    w->password->setText("secret");
    w->signInBtn->click();
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->message->text().startsWith(QString::fromUtf8(::cloud::kNetErrorText)))
        << w->message->text().toStdString();
    EXPECT_EQ(ink(w->message), currentPalette().neg);
    EXPECT_FALSE(app->cloud->signedIn());
    // The file button swaps the panels.
    w->fileBtn->click();
    EXPECT_FALSE(w->cloudPanel->isVisible());
    EXPECT_TRUE(w->filePanel->isVisible());
    EXPECT_TRUE(w->openFileBtn->isDefault());
  });
  EXPECT_EQ(got, "");
}

// "Продолжить" is offered only for a plain book file: not for a missing one,
// nor for a cloud replica (a readable book.json beside it).
TEST_F(welcomeTest, ContinueIsOfferedOnlyForAPlainBookFile) {
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path("replica"))));
  const std::string replica = path("replica/book.qmt");
  ASSERT_TRUE(raru::Create(replica));
  {
    QFile j(QString::fromStdString(path("replica/book.json")));
    ASSERT_TRUE(j.open(QIODevice::WriteOnly));
    j.write("{}");
  }
  struct {
    std::string last;
    bool offered;
  } const cases[] = {{book, true}, {replica, false}, {path("gone.qmt"), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    EXPECT_EQ(plainBookFile(c.last), c.offered);
  }
  settings->put("LastFile", book);
  std::string got = run([](welcomeScreen* w) {
    w->fileBtn->click();
    ASSERT_NE(w->continueBtn, nullptr);
    EXPECT_EQ(w->continueBtn->text(), QString::fromUtf8("Продолжить: book.qmt"));
    w->continueBtn->click();
  });
  EXPECT_EQ(got, book);
}

TEST_F(welcomeTest, EscReturnsNothing) {
  std::string got = run([](welcomeScreen* w) {
    pressKey(w, Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
  });
  EXPECT_EQ(got, "");
}

TEST(cloudSizeText, BoundariesOfTheUnits) {
  struct {
    int64_t bytes;
    const char* text;
  } const cases[] = {{1023, "1023 Б"},
                     {1024, "1 КБ"},
                     {1048575, "1023 КБ"},
                     {1048576, "1,0 МБ"},
                     {1572864, "1,5 МБ"}};
  for (const auto& c : cases) EXPECT_EQ(cloud::sizeText(c.bytes), QString::fromUtf8(c.text));
}

}  // namespace
}  // namespace gui::test
