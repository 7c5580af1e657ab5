#pragma once

#include <QIcon>
#include <QPixmap>

namespace qz {

// The avatar pictures, 1 to kAvatarImageCount. The program draws them itself
// (no image files): each is a small face on a coloured tile, and no two look
// alike. Image 0, or any number outside the range, is an empty icon.
QPixmap avatarPixmap(int image, int size);
QIcon avatarIcon(int image);

} // namespace qz
