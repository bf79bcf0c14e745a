// cloudUI: cloud books: the list, replicas, creating, uploading, and which
// opened path is a replica.
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "cloud/replica.h"
#include "gui/app.h"
#include "gui/cloud/cloud_ui.h"
#include "gui/cloud/service.h"
#include "gui/diag.h"
#include "gui/text.h"
#include "gui/widgets/form.h"

namespace gui {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kListTime = 30s;
constexpr auto kCreateTime = 60s;
constexpr auto kDownloadTime = std::chrono::minutes(5);

raru::Context within(std::chrono::seconds d) { return raru::Context::Timeout(d); }

void infoBox(QWidget* owner, const QString& title, const QString& text) {
  // The button's text is set by hand, so it reads "OK" whatever translation the toolkit has
  // loaded.
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, owner);
  box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
  box.exec();
}

}  // namespace

raru::Result<std::unique_ptr<raru::backend>> cloudUI::openBook(const std::string& path,
                                                               bool readOnly) {
  // Within gui, `cloud::` names the helpers of gui::cloud, so the replica library has to be
  // written `::cloud::`. A path without replica data gives a null backend, on which App::open
  // turns to the local store.
  auto meta = ::cloud::MetaOf(path);
  if (!meta) return std::unexpected(meta.error());
  if (!*meta) return std::unique_ptr<raru::backend>();
  const ::cloud::Meta& m = **meta;
  // A replica of another server or account works locally only.
  const bool mine = m.Server == server_ && (email_.empty() || cloud::sameEmail(m.Email, email_));
  auto opened = ::cloud::OpenBook(path, readOnly, mine ? client() : client(m.Server, ""));
  if (!opened) return std::unexpected(opened.error());
  return std::unique_ptr<raru::backend>(std::move(*opened));
}

raru::Result<std::vector<::cloud::BookInfo>> cloudUI::books() {
  ::cloud::Client c = client();
  // The lambda uses the local client by reference, which works because awayFromGui hands back the
  // call's result and so cannot return before the call has ended.
  return cloud::awayFromGui([&] { return c.Books(within(kListTime)); });
}

raru::Result<std::string> cloudUI::replica(const ::cloud::BookInfo& info,
                                           const std::optional<raru::Blob>& bytes) {
  const fs::path path = ::cloud::ReplicaPath(root_, server_, email_, info.ID, info.Name);
  // Present only when both read: an interrupted placing is simply done again.
  if (auto m = ::cloud::MetaOf(path); m && *m) {
    std::error_code ec;
    // With an error_code a failed check counts as "no file" instead of throwing.
    if (fs::is_regular_file(path, ec)) return path.string();
  }
  ::cloud::SnapshotData data;
  // uploadCurrent passes the bytes it has just sent; paired with the version from the service's
  // answer they make the replica without a download.
  if (bytes) {
    data = {*bytes, info.Version};
  } else {
    ::cloud::Client c = client();
    auto got = cloud::awayFromGui([&] { return c.Snapshot(within(kDownloadTime), info.ID, 0); });
    if (!got) return std::unexpected(got.error());
    data = std::move(*got);
  }
  // Records the version that came with the bytes, not the one from the list: if the book moved
  // from version 4 to 5 after the list was read, the replica must say 5.
  const ::cloud::Meta meta{server_, email_, info.ID, info.Name, data.Version};
  if (auto st = ::cloud::Place(path, data.Bytes, meta); !st) return std::unexpected(st.error());
  return path.string();
}

raru::Result<std::string> cloudUI::createBook(const std::string& name) {
  ::cloud::Client c = client();
  const std::string trimmed = qs(name).trimmed().toStdString();
  auto made = cloud::awayFromGui([&] { return c.CreateBook(within(kCreateTime), trimmed); });
  if (!made) {
    // Only a session error ends the sign-in; other failures, such as a timeout, leave it in place.
    if (::cloud::IsSession(made.error())) dropSession();
    return std::unexpected(made.error());
  }
  // No bytes are passed, so the new book's first snapshot is downloaded.
  return replica(*made);
}

void cloudUI::openDialog() {
  if (!ensureSignedIn(owner())) return;
  std::vector<::cloud::BookInfo> list;
  raru::Status st = call(owner(), [&](const ::cloud::Client& c) -> raru::Status {
    auto got = c.Books(within(kListTime));
    if (!got) return std::unexpected(got.error());
    // The callback can return only a Status, so the books leave through the captured variable.
    list = std::move(*got);
    return {};
  });
  if (!st) {
    errBox(owner(), st.error());
    return;
  }
  if (list.empty()) {
    infoBox(owner(), u8("Облако Skyfold"),
            u8("В облаке пока нет книг. Создайте новую (Облако → Новая книга) или загрузите "
               "открытый файл (Облако → Загрузить текущий файл)."));
    return;
  }
  // One line for each book in the order of `list`, because the chosen index is used below to look
  // the book up.
  QStringList lines;
  for (const ::cloud::BookInfo& b : list) {
    lines << u8("%1 — %2, изменена %3")
                 .arg(qs(b.Name), cloud::sizeText(b.Size),
                      cloud::changedText(::cloud::UpdatedTime(b)));
  }
  form f(owner(), u8("Открыть книгу из облака"));
  f.dlg->setObjectName(QStringLiteral("cloudOpenBook"));
  QComboBox* choice = f.choice(u8("Книга:"), lines, 0);
  choice->setObjectName(QStringLiteral("cloudOpenBookChoice"));
  if (!f.run([&]() -> raru::Status {
        // The index is -1 when nothing is selected, and would turn into a huge position when cast
        // to size_t.
        if (choice->currentIndex() < 0) return raru::Fail("выберите книгу");
        return {};
      })) {
    return;
  }
  auto path = replica(list.at(static_cast<size_t>(choice->currentIndex())));
  if (!path) {
    errBox(owner(), path.error());
    return;
  }
  // With the window already shown this restarts the program on the replica, so nothing here should
  // rely on running after it.
  a_.open(*path);
}

void cloudUI::newBook() {
  if (!ensureSignedIn(owner())) return;
  form f(owner(), u8("Новая книга в облаке"));
  f.dlg->setObjectName(QStringLiteral("cloudNewBook"));
  QLineEdit* name = f.text(u8("Название:"), u8("Домашний бюджет"));
  name->setObjectName(QStringLiteral("cloudNewBookName"));
  std::string path;
  // The book is created in the accept step, so a failure goes to the form as its error and `path`
  // is set only on success.
  if (!f.run([&]() -> raru::Status {
        auto made = createBook(name->text().toStdString());
        if (!made) return std::unexpected(made.error());
        path = *made;
        return {};
      })) {
    return;
  }
  a_.open(path);
}

void cloudUI::uploadCurrent() {
  if (!a_.s || book_) return;
  if (!ensureSignedIn(owner())) return;
  form f(owner(), u8("Загрузить в облако"));
  f.dlg->setObjectName(QStringLiteral("cloudUploadForm"));
  QLineEdit* name = f.text(u8("Название книги:"), QFileInfo(qs(a_.s->Path())).completeBaseName());
  name->setObjectName(QStringLiteral("cloudUploadName"));
  QLabel* note = label(
      f.grid, u8("В облаке появится новая книга с данными этого файла. Дальше программа откроет "
                 "её: правки будут сохраняться на этом компьютере и сразу отправляться на сервер, "
                 "а изменения с других устройств — приходить сюда. Файл на диске останется как "
                 "есть."));
  note->setWordWrap(true);
  f.add(QString(), note);
  std::string path;
  if (!f.run([&]() -> raru::Status {
        // The snapshot is taken on acceptance, not when the form opens. The same bytes go to the
        // service and into the replica, so the two start out equal.
        auto bytes = a_.s->Snapshot();
        if (!bytes) return std::unexpected(bytes.error());
        const std::string title = name->text().trimmed().toStdString();
        ::cloud::BookInfo made;
        // The form is still open at this point, so its dialog is the owner rather than the main
        // window.
        raru::Status st = call(f.dlg, [&](const ::cloud::Client& c) -> raru::Status {
          auto got = c.ImportBook(within(kDownloadTime), title, *bytes);
          if (!got) return std::unexpected(got.error());
          made = *got;
          return {};
        });
        if (!st) return st;
        auto placed = replica(made, *bytes);
        if (!placed) return std::unexpected(placed.error());
        path = *placed;
        return {};
      })) {
    return;
  }
  // Reached only after both the import and the placing succeeded; the local book stays open until
  // then.
  a_.open(path);
}

}  // namespace gui
