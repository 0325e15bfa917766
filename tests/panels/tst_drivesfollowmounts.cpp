#include "PanelFixture.h"

#include "platform/FileCopier.h"
#include "platform/FolderIdentity.h"
#include "platform/SourceFolder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchVolume.h"

#include <QTest>

#include <filesystem>

#include <sys/mount.h>
#include <sys/stat.h>

using platform::FolderPath;

namespace {

// The test runs in a child with mounts of its own. The machine's own drives
// below /mnt and /media are hidden under empty tmpfs mounts first, so that
// the letters the test's drives take are known.
std::string hideMachineDrives()
{
    for (const char* folder : {"/mnt", "/media", "/run/media"}) {
        struct stat status { };
        if (::stat(folder, &status) != 0) {
            if (std::string(folder) == "/mnt")
                return "there is no /mnt to mount the test's drives in";
            continue;
        }
        if (::mount("tmpfs", folder, "tmpfs", 0, "size=64k") != 0)
            return std::string("cannot mount a tmpfs on ") + folder + ": " + std::strerror(errno);
    }
    for (const char* point : {"/mnt/tarvek-a", "/mnt/tarvek-b", "/mnt/tarvek-c"}) {
        if (::mkdir(point, 0755) != 0)
            return std::string("cannot make ") + point + ": " + std::strerror(errno);
    }
    return {};
}

std::string mountStick(const char* point)
{
    if (::mount("tmpfs", point, "tmpfs", 0, "size=64k") != 0)
        return std::string("mount ") + point + ": " + std::strerror(errno);
    return {};
}

int indexFor(const TDriveComboBox& selector, char letter)
{
    const QString prefix = QString(QChar(letter)).toLower() + ':';
    for (int i = 0; i < selector.Count(); ++i) {
        if (QString::fromStdString(selector.ItemText(i)).startsWith(prefix))
            return i;
    }
    return -1;
}

// The selector's entry for a letter, or an empty text when it has none.
QString entryFor(const TDriveComboBox& selector, char letter)
{
    const int index = indexFor(selector, letter);
    return index < 0 ? QString() : QString::fromStdString(selector.ItemText(index));
}

// Waits on the event loop, where the mount monitor's descriptor is watched,
// until both selectors agree on the entry for letter.
bool bothShow(const Panels& panels, char letter, const QString& entry)
{
    return QTest::qWaitFor(
        [&] {
            return entryFor(*panels.DriveComboBox1, letter) == entry
                && entryFor(*panels.DriveComboBox2, letter) == entry;
        },
        10000);
}

char lowestFreeLetter(const platform::DriveTable& table, char after = 'C')
{
    for (char letter = static_cast<char>(after + 1); letter <= 'Z'; ++letter) {
        if (table.find(letter) == nullptr)
            return letter;
    }
    return '\0';
}

// What the card put in after the first one holds, under the place the
// list was on (DCIM/100CANON).
enum class Second { SameFolder, ParentOnly, Bare, None, FirstEdited };

} // namespace

Q_DECLARE_METATYPE(Second)

namespace {

constexpr const char* cardPoint = "/mnt/tarvek-a";
constexpr const char* stagingPoint = "/mnt/tarvek-b";

// Writes the files of a card below its mount point: one name a line, a
// trailing "/" for a folder.
void writeCard(const std::string& point, const std::vector<std::string>& entries)
{
    for (const std::string& entry : entries) {
        const std::string path = point + "/" + entry;
        if (entry.ends_with('/')) {
            std::filesystem::create_directories(path);
            continue;
        }
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        TestDir::writeFile(path, entry);
    }
}

// A memory card of one kind at the card's mount point. A tmpfs card gets its
// files once it is in, since it comes back empty; a card with an image gets
// them at the staging point before the panels are made.
class Card {
public:
    Card(ScratchVolume::Kind kind, std::string image, std::vector<std::string> entries)
        : m_kind(kind)
        , m_image(std::move(image))
        , m_entries(std::move(entries))
    {
    }

    std::string make()
    {
        if (std::string refused = ScratchVolume::make(m_kind, m_image, off_t(8) << 20); !refused.empty())
            return refused;
        if (m_kind == ScratchVolume::Tmpfs)
            return {};
        if (std::string refused = m_volume.attach(m_kind, m_image, stagingPoint); !refused.empty())
            return refused;
        writeCard(stagingPoint, m_entries);
        m_volume.unmount();
        return {};
    }
    std::string put()
    {
        if (std::string refused = m_volume.attach(m_kind, m_image, cardPoint); !refused.empty())
            return refused;
        if (m_kind == ScratchVolume::Tmpfs)
            writeCard(cardPoint, m_entries);
        return {};
    }
    void pull() { m_volume.unmount(); }
    // The card taken to another reader and a photo added there.
    std::string edit(const std::string& entry)
    {
        if (std::string refused = m_volume.attach(m_kind, m_image, stagingPoint); !refused.empty())
            return refused;
        writeCard(stagingPoint, {entry});
        m_volume.unmount();
        return {};
    }

private:
    ScratchVolume::Kind m_kind;
    std::string m_image;
    std::vector<std::string> m_entries;
    ScratchVolume m_volume;
};

// A failed check names its line. Built out of line: GCC 12 warns falsely
// about string concatenation inlined into the long test body.
[[gnu::noinline]] ChildVerdict failedAt(const char* message, int line)
{
    std::string text = message;
    text += " (line ";
    text += std::to_string(line);
    text += ')';
    return ChildProcess::fail(std::move(text));
}

#define CHILD_CHECK(condition, message)                                                                                \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            return failedAt(message, __LINE__);                                                                        \
    } while (false)

} // namespace

class TestDrivesFollowMounts : public QObject {
    Q_OBJECT

private slots:
    // Sticks come and go while both panels are open: the selectors follow,
    // letters stay with their drives, a freed letter goes to the next stick,
    // and a folder list on a stick that went keeps its folder until the user
    // moves.
    void selectorsFollowRealMounts()
    {
        QVERIFY_CHILD(ChildProcess::run([] {
            if (std::string refused = ChildProcess::enterPrivateMounts(); !refused.empty())
                return ChildProcess::skip(refused);
            if (std::string refused = hideMachineDrives(); !refused.empty())
                return ChildProcess::skip(refused);
            if (::chdir("/") != 0)
                return ChildProcess::fail("chdir /");

            // The controls as the window makes them: on the machine's own table.
            Panels panels;
            panels.enterDriveC();
            const platform::DriveTable& start = panels.DirectoryListBox1->Drives();
            const char first = lowestFreeLetter(start);
            const char second = lowestFreeLetter(start, first);
            CHILD_CHECK(second != '\0', "no two letters are free");
            const QString firstEntry = QString(QChar(first)).toLower() + ": []";
            const QString secondEntry = QString(QChar(second)).toLower() + ": []";

            if (std::string refused = mountStick("/mnt/tarvek-a"); !refused.empty())
                return ChildProcess::skip(refused);
            CHILD_CHECK(bothShow(panels, first, firstEntry), "the first stick did not appear");
            CHILD_CHECK(mountStick("/mnt/tarvek-b").empty(), "mount b");
            CHILD_CHECK(bothShow(panels, second, secondEntry), "the second stick did not appear");
            const platform::Drive* a = panels.DirectoryListBox1->Drives().find(first);
            CHILD_CHECK(a && a->mountPoint == "/mnt/tarvek-a", "the first stick took another letter");
            CHILD_CHECK(a->type == platform::DriveType::RamDisk, "a tmpfs is no RAM disk");
            CHILD_CHECK(panels.DriveComboBox1->Drive() == 'C' && panels.DriveComboBox2->Drive() == 'C',
                        "a selector left drive C");

            // The destination panel goes to the first stick, which is then
            // taken away by a plain unmount: the program holds nothing on it.
            TestDir::writeFile("/mnt/tarvek-a/photo.jpg", "x");
            choose(panels.DriveComboBox2, indexFor(*panels.DriveComboBox2, first));
            CHILD_CHECK(panels.DirectoryListBox2->Directory() == FolderPath("/mnt/tarvek-a"),
                        "the list did not enter the stick");
            const auto onStick = panels.DirectoryListBox2->Directory().identity();
            CHILD_CHECK(::umount2("/mnt/tarvek-a", 0) == 0, "umount a: the stick is held");
            CHILD_CHECK(bothShow(panels, first, QString()), "the first stick did not go");
            CHILD_CHECK(entryFor(*panels.DriveComboBox1, second) == secondEntry, "the second stick lost its letter");
            CHILD_CHECK(panels.DirectoryListBox2->Directory() == FolderPath("/mnt/tarvek-a"),
                        "the list moved by itself");
            CHILD_CHECK(panels.DirectoryListBox2->ItemText(0) == std::string(1, first) + ":\\",
                        "the rows changed by themselves");
            CHILD_CHECK(panels.FileListBox2->Items().empty(), "the file list still shows the stick's files");
            CHILD_CHECK(panels.DriveComboBox2->ItemIndex() == -1, "the selector shows a drive the list is not on");
            CHILD_CHECK(panels.DriveComboBox1->Drive() == 'C' && panels.DriveComboBox1->Text().starts_with("c:"),
                        "the source selector left drive C");
            platform::FolderIdentity now;
            CHILD_CHECK(platform::FolderIdentity::read("/mnt/tarvek-a", now).ok(), "stat the mount point");
            CHILD_CHECK(onStick && *onStick != now, "the mount point still looks like the stick");

            // A new stick takes the freed letter; the second keeps its own.
            CHILD_CHECK(mountStick("/mnt/tarvek-c").empty(), "mount c");
            CHILD_CHECK(bothShow(panels, first, firstEntry), "the third stick did not take the freed letter");
            const platform::Drive* c = panels.DirectoryListBox1->Drives().find(first);
            CHILD_CHECK(c && c->mountPoint == "/mnt/tarvek-c", "the freed letter went elsewhere");
            CHILD_CHECK(panels.DirectoryListBox1->Drives().find(second)->mountPoint == "/mnt/tarvek-b",
                        "b lost its letter");
            CHILD_CHECK(panels.DriveComboBox2->ItemIndex() == -1,
                        "the selector took the new stick for the list's drive");

            // The user enters the list's folder again: the path now leads to
            // the bare mount point on C:, and the list goes there.
            panels.DirectoryListBox2->SetDirectory(FolderPath("/mnt/tarvek-a"));
            CHILD_CHECK(panels.DirectoryListBox2->Directory().identity() == now,
                        "the new folder's identity was not taken");
            CHILD_CHECK(panels.DirectoryListBox2->ItemText(0) == "C:\\", "the rows still show the stick");
            CHILD_CHECK(panels.DriveComboBox2->Drive() == 'C', "the selector did not follow to C");
            CHILD_CHECK(panels.FileListBox2->Items().empty(), "the file list shows the stick's files");

            CHILD_CHECK(::chdir("/") == 0, "chdir /");
            CHILD_CHECK(::umount2("/mnt/tarvek-b", 0) == 0 && ::umount2("/mnt/tarvek-c", 0) == 0, "umount b and c");
            CHILD_CHECK(bothShow(panels, first, QString()) && bothShow(panels, second, QString()),
                        "the sticks did not go");
            return ChildProcess::pass();
        }));
    }

    // The destination's stick is taken out and another put in its place at
    // the same path: the folder list learns from the drive table that the
    // mount under its folder went, so a copy into it writes nothing while no
    // stick is in, and it follows the new stick once that is mounted.
    void stickSwappedUnderTheDestination()
    {
        const TestDir dir;
        const std::string source = dir.makeFile("photo.jpg", "picture");
        QVERIFY_CHILD(ChildProcess::run([&] {
            if (std::string refused = ChildProcess::enterPrivateMounts(); !refused.empty())
                return ChildProcess::skip(refused);
            if (std::string refused = hideMachineDrives(); !refused.empty())
                return ChildProcess::skip(refused);
            if (std::string refused = mountStick("/mnt/tarvek-a"); !refused.empty())
                return ChildProcess::skip(refused);
            Panels panels;
            panels.enterDriveC();
            panels.DirectoryListBox2->SetDirectory(FolderPath("/mnt/tarvek-a"));
            CHILD_CHECK(panels.DirectoryListBox2->Directory() == FolderPath("/mnt/tarvek-a"),
                        "the stick was not entered");
            const char letter = panels.DirectoryListBox2->Drive();
            const QString entry = entryFor(*panels.DriveComboBox2, letter);

            CHILD_CHECK(::umount2("/mnt/tarvek-a", 0) == 0, "umount a");
            CHILD_CHECK(bothShow(panels, letter, QString()), "the stick did not go");
            const auto identity = panels.DirectoryListBox2->Directory().identity();
            CHILD_CHECK(identity && identity->mountLeft, "the folder list did not see its mount go");
            {
                platform::FileCopier copier(panels.DirectoryListBox2->Directory());
                CHILD_CHECK(copier.copy(source, "Copy00001.Jpg").code() == ENODEV,
                            "a copy went to the folder under the stick");
            }
            CHILD_CHECK(TestDir::listing("/mnt/tarvek-a").empty(), "the folder under the stick was written to");

            CHILD_CHECK(mountStick("/mnt/tarvek-a").empty(), "mount a again");
            CHILD_CHECK(bothShow(panels, letter, entry), "the new stick did not appear");
            const auto entered = panels.DirectoryListBox2->Directory().identity();
            CHILD_CHECK(entered && !entered->mountLeft, "the folder list did not follow the new stick");
            {
                platform::FileCopier copier(panels.DirectoryListBox2->Directory());
                CHILD_CHECK(copier.copy(source, "Copy00001.Jpg").ok(), "the chosen new stick takes no copy");
            }
            CHILD_CHECK(TestDir::listing("/mnt/tarvek-a") == "Copy00001.Jpg ", "the copy did not land");

            // A stick entered before the table has seen it mounted is still
            // the chosen folder once the table catches up.
            CHILD_CHECK(mountStick("/mnt/tarvek-b").empty(), "mount b");
            panels.DirectoryListBox2->SetDirectory(FolderPath("/mnt/tarvek-b"));
            CHILD_CHECK(
                QTest::qWaitFor(
                    [&] {
                        return panels.DirectoryListBox2->Drives().mountOf(FolderPath("/mnt/tarvek-b")).mountPoint
                            == "/mnt/tarvek-b";
                    },
                    10000),
                "the table did not see the second stick");
            {
                platform::FileCopier copier(panels.DirectoryListBox2->Directory());
                CHILD_CHECK(copier.copy(source, "Copy00001.Jpg").ok(), "the stick entered early takes no copy");
            }
            CHILD_CHECK(::umount2("/mnt/tarvek-b", 0) == 0, "umount b at the end");
            CHILD_CHECK(::umount2("/mnt/tarvek-a", 0) == 0, "umount a at the end");
            return ChildProcess::pass();
        }));
    }

    // Card 1 is pulled out of the reader and card 2 put in at the same mount
    // point while a panel's lists show a folder of card 1: the lists follow
    // card 2 at once, on the same folder where card 2 has it, else on the
    // deepest folder above it that card 2 has; with no card in, they show
    // nothing of the card, as a drive that is not ready. The other panel is
    // not touched, and a run's look at the source folder the file list
    // names finds the folder its names were read from.
    void listsFollowTheCardThatIsIn_data()
    {
        QTest::addColumn<bool>("source");
        QTest::addColumn<int>("kind");
        QTest::addColumn<Second>("second");
        QTest::addColumn<bool>("atOnce");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("subfolders");
        const QString same = QString(cardPoint) + "/DCIM/100CANON";
        const QStringList secondPhotos{"IMG_0101.JPG", "IMG_0102.JPG"};
        QTest::newRow("source, tmpfs, same folder, swapped at once")
            << true << int(ScratchVolume::Tmpfs) << Second::SameFolder << true << same << secondPhotos << QStringList();
        QTest::newRow("source, ext4, same folder, card 2 after a while")
            << true << int(ScratchVolume::Ext4) << Second::SameFolder << false << same << secondPhotos << QStringList();
        QTest::newRow("destination, ext4, same folder, swapped at once")
            << false << int(ScratchVolume::Ext4) << Second::SameFolder << true << same << secondPhotos << QStringList();
        QTest::newRow("destination, tmpfs, same folder, card 2 after a while")
            << false << int(ScratchVolume::Tmpfs) << Second::SameFolder << false << same << secondPhotos
            << QStringList();
        QTest::newRow("source, ext4, card 2 lacks the folder: its parent")
            << true << int(ScratchVolume::Ext4) << Second::ParentOnly << true << QString(cardPoint) + "/DCIM"
            << QStringList() << QStringList{"101CANON"};
        QTest::newRow("destination, tmpfs, card 2 lacks both: its root")
            << false << int(ScratchVolume::Tmpfs) << Second::Bare << false << QString(cardPoint)
            << QStringList{"notes.txt"} << QStringList();
        QTest::newRow("source, ext4, card 1 edited elsewhere and put back")
            << true << int(ScratchVolume::Ext4) << Second::FirstEdited << false << same
            << QStringList{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "IMG_0004.JPG"} << QStringList();
        QTest::newRow("source, tmpfs, no card in")
            << true << int(ScratchVolume::Tmpfs) << Second::None << false << same << QStringList() << QStringList();
        QTest::newRow("destination, ext4, no card in")
            << false << int(ScratchVolume::Ext4) << Second::None << false << same << QStringList() << QStringList();
    }
    void listsFollowTheCardThatIsIn()
    {
        QFETCH(bool, source);
        QFETCH(int, kind);
        QFETCH(Second, second);
        QFETCH(bool, atOnce);
        QFETCH(QString, folder);
        QFETCH(QStringList, files);
        QFETCH(QStringList, subfolders);
        const TestDir dir;
        QVERIFY_CHILD(ChildProcess::run([&] {
            if (std::string refused = ChildProcess::enterPrivateMounts(); !refused.empty())
                return ChildProcess::skip(refused);
            if (std::string refused = hideMachineDrives(); !refused.empty())
                return ChildProcess::skip(refused);
            const auto volume = static_cast<ScratchVolume::Kind>(kind);
            Card first(volume, dir.pathOf("card1.img"),
                       {"DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/IMG_0002.JPG", "DCIM/100CANON/IMG_0003.JPG"});
            std::vector<std::string> entries;
            switch (second) {
            case Second::SameFolder:
                entries = {"DCIM/100CANON/IMG_0101.JPG", "DCIM/100CANON/IMG_0102.JPG"};
                break;
            case Second::ParentOnly:
                entries = {"DCIM/101CANON/IMG_0201.JPG"};
                break;
            case Second::Bare:
                entries = {"notes.txt"};
                break;
            case Second::None:
            case Second::FirstEdited:
                break;
            }
            Card other(volume, dir.pathOf("card2.img"), entries);
            for (Card* card : {&first, &other}) {
                if (std::string refused = card->make(); !refused.empty())
                    return ChildProcess::skip(refused);
            }
            // The mount point's own folder holds a folder of that path too,
            // which shows whenever no card is in.
            writeCard(cardPoint, {"DCIM/100CANON/UNDER.JPG"});
            CHILD_CHECK(first.put().empty(), "card 1 does not go in");
            Panels panels;
            panels.enterDriveC();
            TDirectoryListBox* list = source ? panels.DirectoryListBox1 : panels.DirectoryListBox2;
            TFileListBox* fileList = source ? panels.FileListBox1 : panels.FileListBox2;
            TDriveComboBox* selector = source ? panels.DriveComboBox1 : panels.DriveComboBox2;
            TDirectoryListBox* otherList = source ? panels.DirectoryListBox2 : panels.DirectoryListBox1;
            const FolderPath photos(std::string(cardPoint) + "/DCIM/100CANON");
            list->SetDirectory(photos);
            CHILD_CHECK(list->Directory() == photos && fileList->Items().size() == 3, "card 1's photos do not show");
            const char letter = list->Drive();
            CHILD_CHECK(letter != '\0', "card 1 has no letter");
            const QString entry = entryFor(*selector, letter);
            const FolderPath readFromFirst = fileList->Directory();
            const auto otherRows = rebuildsOf(otherList);

            first.pull();
            if (!atOnce) {
                // The reader empty for a while: nothing of card 1 shows, and
                // no copy can be made from or into the folder.
                CHILD_CHECK(bothShow(panels, letter, QString()), "card 1 did not go");
                CHILD_CHECK(list->Directory() == photos, "the list left the folder with no card in");
                CHILD_CHECK(fileList->Items().empty(), "card 1's photos still show with no card in");
                fileList->Update();
                CHILD_CHECK(fileList->Items().empty(), "the folder under the card shows");
                CHILD_CHECK(list->Directory().identity() && list->Directory().identity()->mountLeft,
                            "the list did not see card 1 go");
                CHILD_CHECK(list->Drive() == '\0' && selector->ItemIndex() == -1,
                            "the selector shows a card that is not in");
            }
            if (second == Second::FirstEdited)
                CHILD_CHECK(first.edit("DCIM/100CANON/IMG_0004.JPG").empty(), "card 1 cannot be edited");
            if (second == Second::FirstEdited)
                CHILD_CHECK(first.put().empty(), "card 1 does not go in again");
            else if (second != Second::None)
                CHILD_CHECK(other.put().empty(), "card 2 does not go in");

            const FolderPath expected(folder.toStdString());
            if (second == Second::None) {
                CHILD_CHECK(bothShow(panels, letter, QString()), "card 1 did not go");
            } else {
                CHILD_CHECK(bothShow(panels, letter, entry), "card 2 did not take card 1's letter");
                CHILD_CHECK(QTest::qWaitFor(
                                [&] {
                                    return namesOf(*fileList) == files && list->Directory() == expected
                                        && !list->Directory().identity()->mountLeft;
                                },
                                10000),
                            "the lists did not follow card 2");
            }
            CHILD_CHECK(list->Directory() == expected, "the list is on another folder");
            CHILD_CHECK(namesOf(*fileList) == files, "the file list shows other names");
            QStringList shown;
            for (int i = 0; i < viewOf(list)->model()->rowCount(); ++i) {
                if (list->ItemKind(i) == TDirectoryListBox::TRowKind::Closed)
                    shown << QString::fromStdString(list->ItemText(i));
            }
            CHILD_CHECK(shown == subfolders, "the list shows other subfolders");
            CHILD_CHECK(otherRows->count() == 0, "the other panel was read again");
            CHILD_CHECK(platform::SourceFolder(readFromFirst).changed(),
                        "a run would take card 2's folder for card 1's");
            if (second == Second::None) {
                CHILD_CHECK(list->Drive() == '\0' && selector->ItemIndex() == -1,
                            "the selector shows a card that is not in");
                CHILD_CHECK(platform::SourceFolder(fileList->Directory()).changed(),
                            "a run would copy from the folder with no card in");
                return ChildProcess::pass();
            }
            platform::FolderIdentity now;
            CHILD_CHECK(platform::FolderIdentity::read(expected.native(), now).ok(), "stat the folder followed");
            CHILD_CHECK(list->Directory().identity() == now && fileList->Directory().identity() == now,
                        "the lists do not hold card 2's folder");
            CHILD_CHECK(!platform::SourceFolder(fileList->Directory()).changed(),
                        "a run would not copy card 2's photos");
            CHILD_CHECK(list->Drive() == letter && selector->Drive() == letter, "the selector does not show card 2");
            return ChildProcess::pass();
        }));
    }
};

QTEST_MAIN(TestDrivesFollowMounts)
#include "tst_drivesfollowmounts.moc"
