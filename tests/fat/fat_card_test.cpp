// Cards in a reader: the host makes the cards and a floppy with mkfs.fat,
// sfdisk and mtools, boots the guest once with the cards as its block
// devices to run fat_card_guest_tests there (the device, loop and mount
// cases, see that file), and after power-off judges the cards with fsck.fat
// -n, mtype and mdir, as on any image the program writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fat/card_layout.h"
#include "fat/fat_image_support.h"
#include "sample_target.h"

namespace {

using fat_test::Output;
using fat_test::Quote;
// Not Run: the test class has one of its own.
Output Shell(const std::string& command) {
  return fat_test::Run(command);
}

// Where the partition starts on the card, as card makers align it.
constexpr unsigned kCardOffset = 2048;

std::string Check(const Output& out) {
  return out.status == 0 ? "" : "status " + std::to_string(out.status) + ": " + out.text;
}

class FatCards : public testing::Test {
 protected:
  void SetUp() override { FAT_TEST_NEED_TOOLS(); }

  std::string Path(const std::string& name) const { return dir_.Path(name); }
  // mtools' option for a card: the partition at its offset.
  std::string Image(const fat_card::Card& card) const {
    std::string image = Path(card.file);
    if (card.partition != 0) image += "@@" + std::to_string(kCardOffset * 512);
    return "-i " + Quote(image);
  }
  std::string On(const fat_card::Card& card, const std::string& name) const {
    return Image(card) + " " + Quote("::" + name);
  }
  std::string Put(const fat_card::Card& card, const std::vector<uint8_t>& bytes,
                  const std::string& name) {
    fat_test::WriteFileBytes(Path("source.bin"), bytes);
    return Check(
        Shell("mcopy " + Image(card) + " " + Quote(Path("source.bin")) + " " + Quote("::" + name)));
  }
  std::vector<uint8_t> Type(const fat_card::Card& card, const std::string& name) {
    Output out = Shell("mtype " + On(card, name) + " > " + Quote(Path("typed.bin")));
    EXPECT_EQ(out.status, 0) << name << ": " << out.text;
    return fat_test::ReadFileBytes(Path("typed.bin"));
  }

  fat_test::ImageDir dir_;
};

TEST_F(FatCards, WrittenInAGuestAsBlockDevicesTheToolsJudgeThemClean) {
  const fat_card::Card& card = fat_card::kCards[0];
  const fat_card::Card& stick = fat_card::kCards[1];
  // A 38 MiB card with one FAT32 partition, type 0x0C as cameras make it.
  ASSERT_EQ(Check(Shell("truncate -s 38M " + Quote(Path(card.file)) + " && echo 'start=" +
                        std::to_string(kCardOffset) + ", type=c' | sfdisk -q " +
                        Quote(Path(card.file)) + " && mkfs.fat -F 32 -s 1 --offset " +
                        std::to_string(kCardOffset) + " " + Quote(Path(card.file)) + " 36864")),
            "");
  ASSERT_EQ(Check(Shell("mkfs.fat -F 16 -C " + Quote(Path(stick.file)) + " 16384")), "");
  for (const fat_card::Card& each : fat_card::kCards) {
    ASSERT_EQ(Check(Shell("mmd " + On(each, "/Games") + " " +
                          Quote(std::string("::") + fat_card::kFolder))),
              "");
    const std::string folder = fat_card::kFolder;
    ASSERT_EQ(Put(each, fat_card::Original(), "/VORLUND.EXE"), "");
    ASSERT_EQ(Put(each, fat_card::FolderOriginal(), folder + "/VORLUND.EXE"), "");
    ASSERT_EQ(Put(each, fat_card::OlderBackup(), folder + "/VORLUND.OLD"), "");
    ASSERT_EQ(Put(each, fat_card::Other(), folder + "/" + fat_card::kOtherName), "");
  }
  const std::string floppy = Path(fat_card::kFloppy);
  ASSERT_EQ(Check(Shell("mkfs.fat -C " + Quote(floppy) + " 1440")), "");
  fat_test::WriteFileBytes(Path("source.bin"), fat_card::Original());
  ASSERT_EQ(Check(Shell("mcopy -i " + Quote(floppy) + " " + Quote(Path("source.bin")) +
                        " ::/VORLUND.EXE")),
            "");

  // The real program's target, and what it makes of it in a directory.
  const std::string target = Path("VORLUND.EXE");
  ASSERT_TRUE(tintwell::sample::WriteFile(target, tintwell::sample::MakeTarget(30000)));
  ASSERT_EQ(Check(Shell("mmd " + On(card, "/Games/VORLUND"))), "");
  ASSERT_EQ(Check(Shell("mcopy " + Image(card) + " " + Quote(target) + " " +
                        Quote(std::string("::") + fat_card::kProgramFile))),
            "");
  ASSERT_EQ(Check(Shell(std::string(TINTWELL_PROGRAM) + " -C " + Quote(dir_.Path("")) + " --set " +
                        fat_card::kProgramChange)),
            "");
  const std::string expected = Path("expected.bin");
  ASSERT_EQ(Check(Shell("mv " + Quote(target) + " " + Quote(expected))), "");

  // The write-protected card: the floppy with a target in a folder.
  const std::string locked = Path(fat_card::kLockedCard);
  ASSERT_EQ(Check(Shell("cp " + Quote(floppy) + " " + Quote(locked))), "");
  ASSERT_TRUE(tintwell::sample::WriteFile(target, tintwell::sample::MakeTarget(30000)));
  ASSERT_EQ(Check(Shell("mmd -i " + Quote(locked) + " ::/TARGET && mcopy -i " + Quote(locked) +
                        " " + Quote(target) + " ::/TARGET/VORLUND.EXE")),
            "");
  const std::vector<uint8_t> lockedBefore = fat_test::ReadFileBytes(locked);

  const Output guest = Shell(
      std::string(TINTWELL_RUN_ON_FAT) + " --fat 16 --helper " + TINTWELL_GUEST_HELPER +
      " --card " + Quote(Path(card.file)) + " --card " + Quote(Path(stick.file)) +
      " --locked-card " + Quote(Path(fat_card::kLockedCard)) + " -- " + TINTWELL_CARD_GUEST_TESTS +
      " " + Quote(floppy) + " " + TINTWELL_PROGRAM + " " + Quote(expected));
  if (guest.status == 77) GTEST_SKIP() << guest.text;
  ASSERT_EQ(guest.status, 0) << guest.text;
  std::printf("%s", guest.text.c_str());

  EXPECT_TRUE(fat_test::ReadFileBytes(locked) == lockedBefore)
      << "the write-protected card changed";
  for (const fat_card::Card& each : fat_card::kCards) {
    SCOPED_TRACE(each.file);
    // fsck.fat takes no offset: the partition is judged as a file of its own.
    std::string volume = Path(each.file);
    if (each.partition != 0) {
      volume = Path("partition.img");
      ASSERT_EQ(Check(Shell("dd status=none bs=512 skip=" + std::to_string(kCardOffset) +
                            " if=" + Quote(Path(each.file)) + " of=" + Quote(volume))),
                "");
    }
    int status = -1;
    EXPECT_EQ(dir_.FsckComplaints(volume, &status), std::vector<std::string>{});
    EXPECT_EQ(status, 0);
    const std::string folder = fat_card::kFolder;
    EXPECT_EQ(Type(each, "/VORLUND.EXE"), fat_card::Replaced());
    EXPECT_EQ(Type(each, folder + "/VORLUND.EXE"), fat_card::Kept());
    EXPECT_EQ(Type(each, folder + "/VORLUND.OLD"), fat_card::FolderOriginal());
    EXPECT_EQ(Type(each, folder + "/" + fat_card::kOtherName), fat_card::Other());
    const std::string listing = Shell("mdir -a " + On(each, folder)).text;
    EXPECT_NE(listing.find("VORLUND  EXE     38000 2026-12-17   6:12 \n"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("VORLUND  OLD     40000"), std::string::npos) << listing;
    EXPECT_NE(listing.find(fat_card::kOtherName), std::string::npos) << listing;
    if (&each == &card) {
      EXPECT_EQ(Type(each, fat_card::kProgramFile), fat_test::ReadFileBytes(expected));
    }
    const std::string attributes = Shell("mattrib " + On(each, "/VORLUND.EXE")).text;
    EXPECT_EQ(attributes.rfind("  A  ", 0), 0u) << attributes;
  }
}

}  // namespace
