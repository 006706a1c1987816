// Reading the table of names and registering the images.
#include "Brivano/classes/UI/Common/ImageResources.hpp"

#include "ui/Geometry.hpp"

#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

namespace brivano {

namespace ui = platform::ui;

// Turns the tab-separated table into named images: load walks the rows that table parsed,
// registers each image that matches its row, and last installs the handler that answers for
// missing names. The sizes from the table live on inside that handler. A table that cannot be
// opened gives no rows, so load returns 0 but still installs the handler.
std::string ImageResources::folder() { return BRIVANO_IMAGES_DIR; }

std::vector<ImageResources::Row> ImageResources::table(const std::string& folder) {
    std::vector<Row> rows;
    std::ifstream in(folder + "/images.tsv");
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so the logged number is the line's
        // place in the file.
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        Row row;
        bool ok = fields.size() >= 4;
        if (ok) {
            row.name = fields[0];
            row.file = fields[1];
            // atof gives 0 for text that is not a number, which the check for sizes above 0 then
            // rejects.
            row.width = std::atof(fields[2].c_str());
            row.height = std::atof(fields[3].c_str());
            if (fields.size() > 4) row.shows = fields[4];
            ok = !row.name.empty() && !row.file.empty() && row.file.find('/') == std::string::npos &&
                 row.width > 0 && row.height > 0;
        }
        if (!ok) {
            std::cerr << "images.tsv:" << number << ": malformed row skipped" << std::endl;
            continue;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

ui::Image ImageResources::missingBox(double width, double height) {
    return ui::Image::filled(width, height, ui::Color::rgb255(255, 0, 255));
}

std::size_t ImageResources::load(const std::string& folder, bool substituteMissing) {
    // Shared because the handler below keeps using the map after load has returned.
    auto sizes = std::make_shared<std::map<std::string, ui::Size>>();
    std::size_t loaded = 0;
    for (const Row& row : table(folder)) {
        (*sizes)[row.name] = {row.width, row.height};
        const ui::Image image = ui::Image::fromFile(folder + "/" + row.file);
        // The size went into the map before this check, so a row whose file fails still gets a box
        // of its own size.
        if (image.isNull() || image.width() != row.width || image.height() != row.height) {
            std::cerr << "image resource " << row.name << ": " << row.file << " missing, not an image or not "
                      << row.width << " x " << row.height << std::endl;
            continue;
        }
        ui::Image::registerNamed(row.name, image);
        ++loaded;
    }
    ui::Image::setMissingImageHandler([sizes, substituteMissing](const std::string& name) -> ui::Image {
        std::cerr << "image resource missing: " << name << std::endl;
        if (!substituteMissing) return {};
        auto it = sizes->find(name);
        return it == sizes->end() ? missingBox(16, 16) : missingBox(it->second.width, it->second.height);
    });
    return loaded;
}

} // namespace brivano
