// Where the cloud session token lives between runs. The settings file never
// holds the token itself: on Windows it holds the token sealed for the
// current user ("dpapi:…"); elsewhere the desktop's secret store keeps the
// token and the settings hold only a marker saying so.
//
// GUI thread only. Away from Windows every call may run a local event loop
// for up to a few seconds while the secret store answers, so events are
// processed meanwhile; a missing or hung store never blocks for longer.
#pragma once

#include <QString>

namespace gui::cloud {

// The text to keep in "CloudToken" for `token` of the account `email`;
// the secret itself goes where this platform keeps secrets. Empty token ->
// empty text. Empty text is also the answer when no secret store takes the
// token: the caller then keeps the token in memory for this run only, and
// the user signs in again at the next start.
QString protectToken(const QString& email, const QString& token);
// The token `stored` stands for, or empty (the user is then signed out):
// for empty or foreign text, for a secret that cannot be unsealed, or when
// the secret store does not answer.
QString unprotectToken(const QString& email, const QString& stored);
// Forgets the kept secret of `email` (sign-out, session refused). Nothing
// happens when none is kept or the store does not answer.
void forgetToken(const QString& email);

}  // namespace gui::cloud
