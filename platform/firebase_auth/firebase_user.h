#pragma once
// The part of the sign-in service's user record the App reads: who it is and
// whether the address was confirmed.

#include <QMetaType>
#include <QString>

namespace vesk::firebase {

struct FirebaseUser {
    QString uid;
    QString email;
    bool emailVerified = false;

    bool operator==(const FirebaseUser &) const = default;
};

} // namespace vesk::firebase
