// Click to call: the number goes to the server's call URL, which rings the
// caller's phone first and then dials the number. The signed-in user's form
// posts with the session's token and shows the outcome in the page; the
// free page leaves the request to the browser, which asks for the
// extension's address and web password when the server wants them. A
// "dest" parameter of the page's own address fills in the number.
(function () {
  "use strict";

  // A stray "%" in a hand-typed address is no reason to leave the page
  // without its number and its form: such a part reads as it stands.
  function decoded(text) {
    try {
      return decodeURIComponent(text);
    } catch (error) {
      return text;
    }
  }

  function parameter(name) {
    var query = window.location.search.substring(1).split("&");
    for (var i = 0; i < query.length; i++) {
      var pair = query[i].split("=");
      if (decoded(pair[0]) === name && pair.length > 1)
        return decoded(pair[1].replace(/\+/g, " "));
    }
    return "";
  }

  function show(state, key) {
    if (!state) return;
    state.textContent = state.getAttribute("data-" + key) || "";
    state.hidden = false;
  }

  function call_in_page(form) {
    var state = document.getElementById("call_state");
    var body = Array.prototype.filter.call(form.elements, function (field) {
      return field.name;
    }).map(function (field) {
      return encodeURIComponent(field.name) + "=" + encodeURIComponent(field.value.trim());
    }).join("&");
    var request = new XMLHttpRequest();
    request.open("POST", form.getAttribute("action"));
    request.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    request.onload = function () {
      show(state, request.status === 200 ? "started" : request.status === 401 ? "refused" : "failed");
    };
    request.onerror = function () { show(state, "failed"); };
    request.send(body);
  }

  function start() {
    var form = document.getElementById("call_form");
    if (!form) return;
    var dest = parameter("dest");
    if (dest !== "") form.elements.dest.value = dest;
    if (!form.hasAttribute("data-in-page")) return;
    form.addEventListener("submit", function (event) {
      event.preventDefault();
      if (form.elements.dest.value.trim() !== "") call_in_page(form);
    });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
