#include "LumbraCore/Models/ForensicRecords.hpp"

#include <algorithm>

namespace lumbra {

double ForensicImageMap::rescuePercentage() const {
    if (totalBytes == 0) return 100;
    const double percentage = static_cast<double>(rescuedBytes) / static_cast<double>(totalBytes) * 100.0;
    return std::clamp(percentage, 0.0, 100.0);
}

}  // namespace lumbra
