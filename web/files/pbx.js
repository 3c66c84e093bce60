// The script of the login pages: puts the cursor into the first empty field
// and, when the server answered a sign-in with the login page again (it does
// so under the form's address), shows that the sign-in failed; when it sent
// a session it ended here, says why.
(function () {
  "use strict";

  function signin_failed() {
    var path = window.location.pathname;
    return path.length >= 9 && path.substring(path.length - 9) === "login.htm" &&
      path.substring(path.length - 15) !== "phone_login.htm";
  }

  function start() {
    var error = document.getElementById("login_error");
    if (error && signin_failed()) error.hidden = false;
    // A session the server ended (its password changed, its time passed)
    // was sent here with the reason.
    var reason = /[?&]signed_out=(password|time)(&|$)/.exec(window.location.search);
    var note = reason ? document.getElementById("signed_out_" + reason[1]) : null;
    if (note) note.hidden = false;
    var account = document.getElementById("login_account");
    var password = document.getElementById("login_password");
    if (account && account.value === "") account.focus();
    else if (password) password.focus();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
