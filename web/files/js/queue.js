// The live view of a call queue: the queue's figures of the day with its
// agents, and the calls in it now, asked for every few seconds. The server
// answers only for the queue the session chose through one of the page's
// queue tabs (the page carries its account id); until then the page asks
// the user to choose one.
(function () {
  "use strict";

  var FIGURES = ["redirect_waiting", "redirect_ringing", "hangup_waiting", "hangup_ringing", "user_interaction"];
  var PERIOD = 5000;

  // The text of the first element of the answer named name.
  function element_text(answer, name) {
    var found = answer.getElementsByTagName(name);
    return found.length > 0 ? found[0].textContent : "";
  }

  // The server builds the rows of both tables from its own escaped texts;
  // they arrive as the text of an XML element and become the table's body.
  function show_rows(table_id, empty_id, rows) {
    var table = document.getElementById(table_id);
    var empty = document.getElementById(empty_id);
    if (!table) return;
    var body = table.tBodies[0];
    body.innerHTML = rows;
    var none = body.rows.length === 0;
    table.hidden = none;
    if (empty) empty.hidden = !none;
  }

  function ask(url, done) {
    var request = new XMLHttpRequest();
    request.open("GET", url);
    request.onload = function () {
      var answer = request.status === 200 && request.responseXML ? request.responseXML : null;
      done(answer);
    };
    request.onerror = function () { done(null); };
    request.send(null);
  }

  function show_chosen(chosen) {
    document.getElementById("queue_choose").hidden = chosen;
    document.getElementById("queue_figures").hidden = !chosen;
    document.getElementById("queue_calls").hidden = !chosen;
  }

  function refresh() {
    ask("ajax.htm?action=acd_agents", function (answer) {
      show_chosen(answer !== null);
      if (answer === null) return;
      FIGURES.forEach(function (figure) {
        var element = document.getElementById(figure);
        if (element) element.textContent = element_text(answer, figure.replace(/(^|_)([a-z])/g, function (all, edge, letter) {
          return letter.toUpperCase();
        }));
      });
      show_rows("agent_table", "agents_empty", element_text(answer, "Agents"));
    });
    var calls = document.getElementById("queue_calls");
    var query = "&c=" + encodeURIComponent(calls.getAttribute("data-connected")) +
      "&r=" + encodeURIComponent(calls.getAttribute("data-ringing")) +
      "&w=" + encodeURIComponent(calls.getAttribute("data-waiting"));
    ask("ajax.htm?action=acd_calls" + query, function (answer) {
      if (answer !== null) show_rows("queue_call_table", "queue_calls_empty", element_text(answer, "Calls"));
    });
  }

  // The tab of the queue the address names is the current one.
  function mark_current_tab() {
    var here = window.location.pathname.replace(/^.*\//, "") + window.location.search;
    Array.prototype.forEach.call(document.querySelectorAll("#queue-tabs a.subnav"), function (tab) {
      if (tab.getAttribute("href") === here) tab.classList.add("current");
    });
  }

  function start() {
    mark_current_tab();
    // The server shows only the queue the session chose; before a tab
    // chose one there is nothing to ask for.
    var view = document.getElementById("queue_view");
    var queue = view ? view.getAttribute("data-queue") : "";
    if (!queue || queue === "0") {
      show_chosen(false);
      return;
    }
    refresh();
    window.setInterval(refresh, PERIOD);
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
