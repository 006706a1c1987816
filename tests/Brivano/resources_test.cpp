// The image table against the folder, and missing names as logged magenta boxes.
#include "Brivano/classes/UI/Common/ImageResources.hpp"

#include <QDir>
#include <gtest/gtest.h>

#include <set>

using namespace brivano;
using platform::ui::Image;

// Checks the table and the folder both ways: a row must decode at its stated size, and a file must
// have a row. Names must be unique, but two rows may share one file, since files is a set whose
// inserts go unchecked.
TEST(ImageResources, EveryRowDecodesAtItsSizeAndEveryFileHasARow) {
    const std::string folder = ImageResources::folder();
    const auto rows = ImageResources::table(folder);
    ASSERT_FALSE(rows.empty());
    std::set<std::string> names, files;
    for (const auto& row : rows) {
        EXPECT_TRUE(names.insert(row.name).second) << "twice: " << row.name;
        files.insert(row.file);
        const Image image = Image::fromFile(folder + "/" + row.file);
        // Stops the test at the first undecodable picture, as its size and pixels would mean
        // nothing.
        ASSERT_FALSE(image.isNull()) << row.file;
        EXPECT_EQ(image.width(), row.width) << row.name;
        EXPECT_EQ(image.height(), row.height) << row.name;
        EXPECT_FALSE(row.shows.empty()) << row.name;
        // Registered under its name by the test main's load.
        EXPECT_EQ(Image::named(row.name).pixels(), image.pixels()) << row.name;
    }
    // QDir::Files leaves out subfolders and hidden files, so only images.tsv needs an exception.
    for (const QString& f : QDir(QString::fromStdString(folder)).entryList(QDir::Files))
        if (f != "images.tsv") EXPECT_TRUE(files.count(f.toStdString())) << "no row for " << f.toStdString();
    // The two shared images of independent screens are here.
    EXPECT_TRUE(names.count("ic_poster_bg"));
    EXPECT_TRUE(names.count("ic_search_delete"));
}

TEST(ImageResources, AMissingNameIsLoggedOnceAndShowsAsAMagentaBox) {
    ::testing::internal::CaptureStderr();
    // Both lookups run inside the capture, so the exact comparison below fails if the second one
    // logs again.
    const Image first = Image::named("ic_no_such_picture");
    const Image again = Image::named("ic_no_such_picture");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "image resource missing: ic_no_such_picture\n");
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.width(), 16);
    EXPECT_EQ(first.height(), 16);
    // Samples one pixel near the middle of the 16 by 16 box.
    EXPECT_EQ(first.pixels().pixelColor(8, 8), QColor(255, 0, 255));
    EXPECT_EQ(again.pixels(), first.pixels());
}
