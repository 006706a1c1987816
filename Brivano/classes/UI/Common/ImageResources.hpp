// The application's images: one folder of SVG and PNG files drawn for this project
// (Brivano/resources/images) and one table of names in it, "images.tsv", one row per
// image: name, file, width and height in points, and what it shows, tab-separated
// ('#' starts a comment line). Loading registers every row's image under its name for
// platform::ui::Image::named. A name nothing holds (no row, or a row whose file is
// missing, does not decode or has another size) is logged once on standard error
// ("image resource missing: <name>") and, when substitutes are asked for (the tests),
// comes back as a magenta box (of the row's size, else 16 x 16) so that it shows in a
// screenshot; otherwise as no image.
// Threads: main thread only.
#pragma once

#include "ui/Style.hpp"

#include <string>
#include <vector>

namespace brivano {

class ImageResources {
public:
    struct Row {
        std::string name;
        std::string file;
        double width = 0;
        double height = 0;
        std::string shows;
    };

    // The folder of the source tree's images.
    static std::string folder();
    // The rows of the folder's table (malformed rows are logged and skipped).
    static std::vector<Row> table(const std::string& folder);
    // Registers the table's images and installs the handler for missing names.
    // Returns the number of rows whose image was registered.
    static std::size_t load(const std::string& folder, bool substituteMissing);
    // The magenta box that stands for a missing image.
    static platform::ui::Image missingBox(double width, double height);
};

} // namespace brivano
