// Click to call: the number of the form (or of the page's own "dest"
// parameter) goes to the server's call URL, which rings the caller's phone
// first and then dials the number. A signed-in user's page sends the
// session's token in a header; without a session the server asks for the
// extension's address and web password, and the browser shows its own
// sign-in prompt for that.
(function () {
  "use strict";

  function parameter(name) {
    var query = window.location.search.substring(1).split("&");
    for (var i = 0; i < query.length; i++) {
      var pair = query[i].split("=");
      if (decodeURIComponent(pair[0]) === name && pair.length > 1)
        return decodeURIComponent(pair[1].replace(/\+/g, " "));
    }
    return "";
  }

  function token() {
    var meta = document.querySelector("meta[name='token']");
    return meta ? meta.getAttribute("content") : "";
  }

  function show(state, key) {
    if (!state) return;
    state.textContent = state.getAttribute("data-" + key) || "";
    state.hidden = false;
  }

  function call(form) {
    var number = form.elements.dest.value.trim();
    if (number === "") return;
    var state = document.getElementById("call_state");
    var url = form.getAttribute("data-call") + "?dest=" + encodeURIComponent(number);
    if (!form.hasAttribute("data-with-token")) {
      window.location.href = url;
      return;
    }
    var request = new XMLHttpRequest();
    request.open("GET", url);
    request.setRequestHeader("X-Token", token());
    request.onload = function () {
      show(state, request.status === 200 ? "started" : request.status === 401 ? "refused" : "failed");
    };
    request.onerror = function () { show(state, "failed"); };
    request.send(null);
  }

  function start() {
    var form = document.getElementById("call_form");
    if (!form) return;
    var dest = parameter("dest");
    if (dest !== "") form.elements.dest.value = dest;
    form.addEventListener("submit", function (event) {
      event.preventDefault();
      call(form);
    });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
