/*
 * Checks DriveTable, which gives mounts drive letters and maps paths between the native form and
 * the drive-letter form. FakeSystem builds a mount table, disk entries and by-label links under a
 * folder of its own. Its read() turns them into a table, and read(previous) rereads them starting
 * from an earlier table, so that letters can carry over. The tests cover which mounts become
 * drives, their letter, type, label and remote name, how letters move as mounts come and go, and
 * the two path conversions. m_typical and m_media are built once in initTestCase and shared by the
 * data-driven tests.
 */
#include "platform/DriveTable.h"

#include "tests/support/FakeSystem.h"
#include "tests/support/TestDir.h"

#include <QTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

using platform::Drive;
using platform::DriveTable;
using platform::DriveType;
using platform::FolderPath;

Q_DECLARE_METATYPE(platform::DriveType)

namespace {

// Writes each drive as "letter=mountPoint;" in the table's own order, e.g. "C=/;D=/mnt/usb;". One
// string comparison then checks letters, mount points and order together.
std::string lettersAndPoints(const DriveTable& table)
{
    std::string text;
    for (const Drive& drive : table.drives())
        text += std::string(1, drive.letter) + "=" + drive.mountPoint + ";";
    return text;
}

} // namespace

class TestDriveTable : public QObject {
    Q_OBJECT

private slots:
    // One of each kind of drive, as a desktop with a USB stick, an SD card, a
    // DVD and two shares shows them.
    void initTestCase()
    {
        // The expected letters follow mount-point order after C: for the root: /home/ann/share,
        // then the three /media/ann media, then /mnt/data, /mnt/nfs and /mnt/ram. /proc and
        // /run/user/1000 are expected to get no letter, which leaves eight drives.
        FakeSystem system;
        system.mount("/", "ext4", "/dev/nvme0n1p2");
        system.disk("nvme0n1", "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", false);
        system.label("system", "nvme0n1p2");
        system.mount("/proc", "proc", "proc");
        system.mount("/run/user/1000", "tmpfs", "tmpfs");
        system.mount("/media/ann/MY\\040STICK", "vfat", "/dev/sdb1");
        // This disk's third argument is false, as for the fixed NVMe disk, yet the stick is
        // expected Removable. The two differ in the usb2 part of the device path.
        system.disk("sdb", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", false);
        // The mount point carries the blank as \040, the escape used by /proc/mounts. The label
        // link uses \x20, the escape in udev's by-label names. Both are expected back as a plain
        // blank.
        system.label("MY\\x20STICK", "sdb1");
        system.mount("/media/ann/CARD", "exfat", "/dev/mmcblk0p1");
        system.disk("mmcblk0", "platform/fe320000.mmc/mmc_host/mmc0/mmc0:aaaa", true);
        system.label("CARD", "mmcblk0p1");
        system.mount("/media/ann/HOLIDAY_2007", "iso9660", "/dev/sr0");
        system.disk("sr0", "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0", true);
        system.label("HOLIDAY_2007", "sr0");
        system.mount("/mnt/data", "xfs", "/dev/mapper/vg-data");
        system.folder("dev/mapper");
        // The relative link takes dev/mapper/vg-data to dev/dm-0, so the disk entry and the
        // "archive" label are found under dm-0. The drive is then expected to be H:, Fixed.
        system.link("dev/mapper/vg-data", "../dm-0");
        system.disk("dm-0", "virtual", false);
        system.label("archive", "dm-0");
        // Network mounts keep their source field as the remote name and show no label.
        system.mount("/mnt/nfs", "nfs4", "server:/export/photos");
        system.mount("/home/ann/share", "cifs", "//nas/photos");
        // A tmpfs at /mnt/ram is expected to be a RamDisk drive, while the tmpfs at /run/user/1000
        // gets no letter.
        system.mount("/mnt/ram", "tmpfs", "tmpfs");
        m_typical = std::make_unique<DriveTable>(system.read());

        FakeSystem media;
        media.mount("/", "ext4", "/dev/sda2");
        media.mount("/mnt/usb", "vfat", "/dev/sdb1");
        media.mount("/mnt/usb2", "vfat", "/dev/sdc1");
        media.mount("/run/media/ann/My\\040Disk", "ext4", "/dev/sdd1");
        m_media = std::make_unique<DriveTable>(media.read());
    }

    void typicalDrives_data()
    {
        QTest::addColumn<QString>("mountPoint");
        QTest::addColumn<char>("letter");
        QTest::addColumn<DriveType>("type");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("remote");
        QTest::newRow("root file system") << "/" << 'C' << DriveType::Fixed << "system"
                                          << "";
        QTest::newRow("share outside the media folders") << "/home/ann/share" << 'D' << DriveType::Network << ""
                                                         << "//nas/photos";
        QTest::newRow("SD card, label") << "/media/ann/CARD" << 'E' << DriveType::Removable << "CARD"
                                        << "";
        QTest::newRow("DVD") << "/media/ann/HOLIDAY_2007" << 'F' << DriveType::CdRom << "HOLIDAY_2007"
                             << "";
        QTest::newRow("USB stick, blank in path and label")
            << "/media/ann/MY STICK" << 'G' << DriveType::Removable << "MY STICK"
            << "";
        QTest::newRow("fixed disk through a device-mapper link") << "/mnt/data" << 'H' << DriveType::Fixed << "archive"
                                                                 << "";
        QTest::newRow("NFS share") << "/mnt/nfs" << 'I' << DriveType::Network << ""
                                   << "server:/export/photos";
        QTest::newRow("RAM disk") << "/mnt/ram" << 'J' << DriveType::RamDisk << ""
                                  << "";
    }
    void typicalDrives()
    {
        QFETCH(QString, mountPoint);
        QFETCH(char, letter);
        QFETCH(DriveType, type);
        QFETCH(QString, label);
        QFETCH(QString, remote);
        const Drive* drive = m_typical->find(letter);
        QVERIFY(drive != nullptr);
        QCOMPARE(QString::fromStdString(drive->mountPoint), mountPoint);
        QCOMPARE(drive->type, type);
        QCOMPARE(QString::fromStdString(drive->volumeLabel), label);
        QCOMPARE(QString::fromStdString(drive->remoteName), remote);
    }

    void typicalTableHasNothingElse()
    {
        // K: follows the last letter J:, so it is missing. find treats a lower-case letter like
        // its upper-case one.
        QCOMPARE(m_typical->drives().size(), std::size_t(8));
        QVERIFY(m_typical->find('k') == nullptr);
        QCOMPARE(m_typical->find('e'), m_typical->find('E'));
    }

    // Traced from the expected string, local mounts become drives only at certain depths. /mnt/a
    // counts, but /mnt itself and /mnt/a/deeper do not. /media/ann and /media/ann/USB count, but
    // USB/inner does not. /boot/efi, /home, /srv/local and the tmpfs at /run/media/bob never
    // count. Network types count outside those folders too (/srv/backup, the sshfs share), but not
    // below /run/user.
    void whichMountsAreDrives()
    {
        FakeSystem system;
        system.mount("/", "ext4", "/dev/sda2");
        system.mount("/boot/efi", "vfat", "/dev/sda1");
        system.mount("/home", "ext4", "/dev/sda3");
        system.mount("/mnt", "ext4", "/dev/sdc1");
        system.mount("/mnt/a", "ext4", "/dev/sdd1");
        system.mount("/mnt/a/deeper", "ext4", "/dev/sdd2");
        system.mount("/media/ann", "ext4", "/dev/sde1");
        system.mount("/media/ann/USB", "vfat", "/dev/sdf1");
        system.mount("/media/ann/USB/inner", "vfat", "/dev/sdf2");
        system.mount("/run/media/bob/DISK", "ext4", "/dev/sdg1");
        system.mount("/run/media/bob", "tmpfs", "tmpfs");
        system.mount("/run/user/1000/net", "nfs", "server:/run");
        system.mount("/sys/fs/cgroup", "cgroup2", "cgroup2");
        system.mount("/dev/shm", "tmpfs", "tmpfs");
        system.mount("/srv/backup", "nfs", "server:/backup");
        system.mount("/home/ann/remote", "fuse.sshfs", "ann@host:");
        system.mount("/srv/local", "ext4", "/dev/sdh1");
        const DriveTable table = system.read();
        QCOMPARE(lettersAndPoints(table),
                 "C=/;D=/home/ann/remote;E=/media/ann;F=/media/ann/USB;G=/mnt/a;H=/run/media/bob/DISK;I=/srv/backup;");
        QCOMPARE(table.find('D')->type, DriveType::Network);
    }

    // An automounter's placeholder is mounted over by the real medium; the
    // medium is what the drive shows.
    void pathMountedTwiceCountsOnce()
    {
        FakeSystem system;
        system.mount("/", "ext4", "/dev/sda2");
        system.mount("/mnt/usb", "autofs", "systemd-1");
        system.mount("/mnt/other", "ext4", "/dev/sdc1");
        system.mount("/mnt/usb", "vfat", "/dev/sdb1");
        system.disk("sdb", "pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/host4/target4:0:0/4:0:0:0", false);
        // The root is mounted over by an overlay, yet C: is still expected to be Fixed. /mnt/usb
        // appears once, as a Removable drive, because of sdb's USB path.
        system.mount("/", "overlay", "overlay");
        const DriveTable table = system.read();
        QCOMPARE(lettersAndPoints(table), "C=/;D=/mnt/other;E=/mnt/usb;");
        QCOMPARE(table.find('E')->type, DriveType::Removable);
        QCOMPARE(table.find('C')->type, DriveType::Fixed);
    }

    void lettersStopAtZ()
    {
        FakeSystem system;
        system.mount("/", "ext4", "/dev/sda2");
        // The disks are mounted in reverse order, and their zero-padded names make string order
        // match numeric order. The letters D: to Z: are 23, so disk00 to disk22 get them, disk22
        // ends at Z:, and the table holds 24 drives with C:.
        for (int i = 29; i >= 0; --i) {
            const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
            system.mount("/mnt/disk" + number, "ext4", "/dev/sdb" + std::to_string(i + 1));
        }
        const DriveTable table = system.read();
        QCOMPARE(table.drives().size(), std::size_t(24));
        QCOMPARE(table.drives().back().letter, 'Z');
        QCOMPARE(QString::fromStdString(table.drives().back().mountPoint), "/mnt/disk22");
        // Mount points rise strictly along the table, so letters follow path order and not the
        // order of the mount table.
        for (std::size_t i = 1; i < table.drives().size(); ++i)
            QVERIFY(table.drives()[i - 1].mountPoint < table.drives()[i].mountPoint);
    }

    // The mount that holds a folder, lettered or not: a removable stick past
    // Z:, a mount outside the media folders, one mounted over a folder of
    // another drive, and the root for the rest.
    void mountOfFindsUnletteredMounts_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("mountPoint");
        QTest::addColumn<char>("letter");
        QTest::addColumn<DriveType>("type");
        // An unlettered mount is returned with letter '\0'. disk29 sits past Z: but is still
        // found, and it is Removable because of the removableDisk call below.
        QTest::newRow("stick past Z:") << "/mnt/disk29/photos"
                                       << "/mnt/disk29" << '\0' << DriveType::Removable;
        QTest::newRow("lettered disk") << "/mnt/disk00"
                                       << "/mnt/disk00" << 'D' << DriveType::Fixed;
        QTest::newRow("outside the media folders") << "/srv/cards/a"
                                                   << "/srv/cards" << '\0' << DriveType::Removable;
        QTest::newRow("mounted over a drive's folder") << "/mnt/disk01/in/deep"
                                                       << "/mnt/disk01/in" << '\0' << DriveType::RamDisk;
        // The prefix /mnt/disk29 must end at a slash. /mnt/disk29x therefore falls back to the
        // root.
        QTest::newRow("a name that only begins like a mount") << "/mnt/disk29x"
                                                              << "/" << 'C' << DriveType::Fixed;
        QTest::newRow("the root") << "/home/ann"
                                  << "/" << 'C' << DriveType::Fixed;
    }
    void mountOfFindsUnletteredMounts()
    {
        QFETCH(QString, folder);
        QFETCH(QString, mountPoint);
        QFETCH(char, letter);
        QFETCH(DriveType, type);
        FakeSystem system;
        system.mount("/", "ext4", "/dev/sda2");
        for (int i = 0; i < 30; ++i) {
            const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
            system.mount("/mnt/disk" + number, "ext4", "/dev/sdb" + std::to_string(i + 1));
        }
        system.disk("sdc", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", false);
        system.mount("/srv/cards", "vfat", "/dev/sdc1");
        // disk i is mounted from /dev/sdb(i + 1), so sdb30 is disk29's device. Only that mount,
        // the one past Z:, is marked removable.
        system.removableDisk("sdb30");
        system.mount("/mnt/disk01/in", "tmpfs", "tmpfs");
        const DriveTable table = system.read();
        // mountOf returns a reference for every folder: the deepest mount whose point is a
        // whole-component prefix of it, and otherwise the root drive.
        const platform::Drive& mount = table.mountOf(FolderPath(folder.toStdString()));
        QCOMPARE(QString::fromStdString(mount.mountPoint), mountPoint);
        QCOMPARE(mount.letter, letter);
        QCOMPARE(mount.type, type);
    }

    void noMountTableStillHasC()
    {
        TestDir empty;
        // A root holding no mount table still gives exactly one drive, a Fixed C: at /. Paths then
        // map under C:.
        const DriveTable table = DriveTable::read(empty.path());
        QCOMPARE(table.drives().size(), std::size_t(1));
        QCOMPARE(table.drives().front().letter, 'C');
        QCOMPARE(table.drives().front().type, DriveType::Fixed);
        QCOMPARE(QString::fromStdString(table.drives().front().mountPoint), "/");
        QCOMPARE(QString::fromStdString(table.windowsForm(FolderPath("/home/ann"))), "C:\\home\\ann");
    }

    void systemTableHasC()
    {
        // Reads the running system's own table. Only C: at / can be relied on there.
        const DriveTable table = DriveTable::read();
        QCOMPARE(table.drives().front().letter, 'C');
        QCOMPARE(QString::fromStdString(table.drives().front().mountPoint), "/");
    }

    // The table read again after each batch of mounts ("+a" mounts /mnt/a,
    // "+a:autofs" with that type, "-a" takes the topmost mount at /mnt/a away),
    // each time from the table before it, as the program does while it runs.
    void lettersStayWhileMounted_data()
    {
        // Each step sets "/mnt/" before its name. So "+a/inner" mounts /mnt/a/inner, and
        // "+../srv/x" mounts /mnt/../srv/x, which lies outside /mnt.
        QTest::addColumn<QStringList>("batches");
        QTest::addColumn<QStringList>("tables");
        QTest::newRow("a freed letter goes to the next new drive, the others keep theirs")
            << QStringList({"+a +b", "-a", "+c"})
            << QStringList({"C=/;D=/mnt/a;E=/mnt/b;", "C=/;E=/mnt/b;", "C=/;D=/mnt/c;E=/mnt/b;"});
        QTest::newRow("a new drive takes a free letter, not its place by path")
            << QStringList({"+b", "+a"}) << QStringList({"C=/;D=/mnt/b;", "C=/;D=/mnt/b;E=/mnt/a;"});
        QTest::newRow("new drives of one change take the free letters in path order")
            << QStringList({"+c", "+b +a"}) << QStringList({"C=/;D=/mnt/c;", "C=/;D=/mnt/c;E=/mnt/a;F=/mnt/b;"});
        QTest::newRow("a drive mounted again is new and takes the lowest free letter")
            << QStringList({"+a +b +c", "-a -b", "+b"})
            << QStringList({"C=/;D=/mnt/a;E=/mnt/b;F=/mnt/c;", "C=/;F=/mnt/c;", "C=/;D=/mnt/b;F=/mnt/c;"});
        // "+a:vfat" mounts over the autofs, and D: stays. "-a" takes away only the topmost vfat,
        // so the autofs still holds /mnt/a as D:.
        QTest::newRow("a medium mounted over a placeholder keeps the placeholder's letter")
            << QStringList({"+a:autofs +b", "+a:vfat", "-a"})
            << QStringList({"C=/;D=/mnt/a;E=/mnt/b;", "C=/;D=/mnt/a;E=/mnt/b;", "C=/;D=/mnt/a;E=/mnt/b;"});
        QTest::newRow("mounts that are no drives change nothing")
            << QStringList({"+a", "+a/inner +../srv/x"}) << QStringList({"C=/;D=/mnt/a;", "C=/;D=/mnt/a;"});
    }
    void lettersStayWhileMounted()
    {
        QFETCH(QStringList, batches);
        QFETCH(QStringList, tables);
        FakeSystem system;
        system.mount("/", "ext4", "/dev/sda2");
        DriveTable table = system.read();
        for (qsizetype i = 0; i < batches.size(); ++i) {
            for (const QString& step : batches[i].split(' ')) {
                // mid(1) drops the sign and split(':') separates the name from an optional type.
                // For example, "+a:vfat" gives parts {"a", "vfat"} and the target /mnt/a. Every
                // mount uses the same device /dev/sdx.
                const QStringList parts = step.mid(1).split(':');
                const std::string target = "/mnt/" + parts[0].toStdString();
                if (step.startsWith('+'))
                    system.mount(target, parts.size() > 1 ? parts[1].toStdString() : "ext4", "/dev/sdx");
                else
                    system.unmount(target);
            }
            // Each batch rereads from the table of the batch before, so letters kept in one
            // reading carry into the next.
            table = system.read(table);
            QCOMPARE(QString::fromStdString(lettersAndPoints(table)), tables[i]);
        }
    }

    void lettersFreedPastZGoToWaitingMounts()
    {
        FakeSystem system;
        system.mount("/", "ext4", "/dev/sda2");
        // With 25 disks, disk00 to disk22 take D: to Z:, and disk23 and disk24 wait without a
        // letter. G: is the fourth letter from D:, so freed is /mnt/disk03.
        for (int i = 0; i < 25; ++i)
            system.mount("/mnt/disk" + std::string(i < 10 ? "0" : "") + std::to_string(i), "ext4", "/dev/sdb");
        DriveTable table = system.read();
        QCOMPARE(table.drives().back().letter, 'Z');
        QCOMPARE(QString::fromStdString(table.drives().back().mountPoint), "/mnt/disk22");
        QVERIFY(table.find('G') != nullptr);
        const std::string freed = table.find('G')->mountPoint;

        system.unmount(freed);
        table = system.read(table);
        QCOMPARE(table.drives().size(), std::size_t(24));
        // After the unmount there are still 24 drives. The first waiting mount by path, disk23,
        // takes the freed G:, Z: keeps disk22, and disk24 still waits.
        QCOMPARE(QString::fromStdString(table.find('G')->mountPoint), "/mnt/disk23");
        QCOMPARE(QString::fromStdString(table.find('Z')->mountPoint), "/mnt/disk22");
        // Drives stay in strictly ascending letter order even after a freed letter is reused.
        for (std::size_t i = 1; i < table.drives().size(); ++i)
            QVERIFY(table.drives()[i - 1].letter < table.drives()[i].letter);
    }

    void aTableReadAgainUnchangedIsEqual()
    {
        FakeSystem system;
        system.mount("/", "ext4", "/dev/sda2");
        system.mount("/mnt/usb", "vfat", "/dev/sdb1");
        system.label("STICK", "sdb1");
        const DriveTable first = system.read();
        // Rereading unchanged mounts from the earlier table must give an equal table.
        QVERIFY(system.read(first) == first);
        // The stick was relabelled: udev replaces its link.
        QCOMPARE(::unlink((system.root() + "/dev/disk/by-label/STICK").c_str()), 0);
        system.label("OTHER", "sdb1");
        // The reread starts from first, so D: keeps its mount and only the label differs. The
        // tables must still compare unequal, so equality also covers labels.
        const DriveTable relabelled = system.read(first);
        QVERIFY(!(relabelled == first));
        QCOMPARE(QString::fromStdString(relabelled.find('D')->volumeLabel), "OTHER");
    }

    void windowsForm_data()
    {
        QTest::addColumn<QString>("native");
        QTest::addColumn<QString>("windows");
        QTest::newRow("root") << "/"
                              << "C:\\";
        QTest::newRow("cyrillic folder") << "/home/ann/Фото"
                                         << "C:\\home\\ann\\Фото";
        QTest::newRow("root of a medium") << "/mnt/usb"
                                          << "D:\\";
        QTest::newRow("inside a medium") << "/mnt/usb/a/b"
                                         << "D:\\a\\b";
        // /mnt/usb2/x begins with both /mnt/usb and /mnt/usb2 as strings. It maps through the
        // longer mount point, to E:.
        QTest::newRow("longest prefix wins") << "/mnt/usb2/x"
                                             << "E:\\x";
        QTest::newRow("prefix must end at a slash") << "/mnt/usbx"
                                                    << "C:\\mnt\\usbx";
        QTest::newRow("folder above the mounts") << "/mnt"
                                                 << "C:\\mnt";
        QTest::newRow("blank in the mount point") << "/run/media/ann/My Disk/b"
                                                  << "F:\\b";
        // A backslash inside a native name is kept as it is in the drive-letter form.
        QTest::newRow("backslash inside a name") << "/home/a\\b"
                                                 << "C:\\home\\a\\b";
    }
    void windowsForm()
    {
        QFETCH(QString, native);
        QFETCH(QString, windows);
        QCOMPARE(QString::fromStdString(m_media->windowsForm(FolderPath(native.toStdString()))), windows);
    }

    void nativePath_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("native");
        QTest::newRow("root") << "C:\\" << true << "/";
        QTest::newRow("bare designator of C") << "C:" << true << "/";
        QTest::newRow("bare designator of D, lower case") << "d:" << true << "/mnt/usb";
        QTest::newRow("lower-case letter") << "c:\\home" << true << "/home";
        QTest::newRow("inside a medium") << "D:\\a\\Фото" << true << "/mnt/usb/a/Фото";
        // The C++ literal holds two backslashes after the colon. The empty part between them is
        // dropped, which gives /file.
        QTest::newRow("root joined with a backslash") << "C:\\\\file" << true << "/file";
        QTest::newRow("trailing backslash") << "E:\\x\\" << true << "/mnt/usb2/x";
        QTest::newRow("forward slashes") << "C:/home/ann" << true << "/home/ann";
        // ".." never climbs above the drive's mount point. Three of them from D:\a stop at
        // /mnt/usb.
        QTest::newRow("dot dot stays on the drive") << "D:\\a\\..\\..\\.." << true << "/mnt/usb";
        QTest::newRow("blank in the mount point") << "F:\\b c" << true << "/run/media/ann/My Disk/b c";
        // A letter with no drive, a missing designator, a network path and a digit all give no
        // path, i.e. nullopt.
        QTest::newRow("unknown letter") << "Q:\\" << false << "";
        QTest::newRow("no designator") << "home\\ann" << false << "";
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("network path") << "\\\\server\\share" << false << "";
        QTest::newRow("digit for a letter") << "1:\\" << false << "";
    }
    void nativePath()
    {
        QFETCH(QString, text);
        QFETCH(bool, known);
        QFETCH(QString, native);
        const auto path = m_media->nativePath(text.toStdString());
        QCOMPARE(path.has_value(), known);
        if (known)
            QCOMPARE(QString::fromStdString(path->native()), native);
    }

    void windowsFormMapsBack_data()
    {
        QTest::addColumn<QString>("native");
        QTest::newRow("root") << "/";
        QTest::newRow("cyrillic folder") << "/home/ann/Фото";
        QTest::newRow("root of a medium") << "/mnt/usb";
        QTest::newRow("blank in the mount point") << "/run/media/ann/My Disk/b";
    }
    void windowsFormMapsBack()
    {
        QFETCH(QString, native);
        const DriveTable& table = *m_media;
        const FolderPath path(native.toStdString());
        // Both sides are compared as optional values, so a failed mapping back (nullopt) fails the
        // comparison rather than being skipped.
        QCOMPARE(table.nativePath(table.windowsForm(path)), std::optional<FolderPath>(path));
    }

private:
    std::unique_ptr<DriveTable> m_typical;
    // C: with D: at /mnt/usb, E: at /mnt/usb2 and F: at a path holding a blank.
    std::unique_ptr<DriveTable> m_media;
};

QTEST_GUILESS_MAIN(TestDriveTable)
#include "tst_drivetable.moc"
