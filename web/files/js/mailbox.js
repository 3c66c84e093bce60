// The mailbox part of an extension's account page: the greetings' links
// become players in the page, and the messages of the open account (from
// dom_account_messages.txt) are listed with a player and a delete control
// that posts with the session's token. Texts come from the table's data
// attributes; every text of a message is put in as text.
(function () {
  "use strict";

  function session_token() {
    var meta = document.querySelector("meta[name='token']");
    return meta ? meta.getAttribute("content") : "";
  }

  function greeting_players() {
    Array.prototype.forEach.call(document.querySelectorAll("#greeting_table td.recording a[href^='playback.wav']"),
      function (link) {
        var player = document.createElement("audio");
        player.controls = true;
        player.preload = "none";
        player.src = link.getAttribute("href");
        player.className = "greeting_player";
        link.parentNode.insertBefore(player, link.nextSibling);
        link.hidden = true;
      });
  }

  // The time a message came, stored as seconds since 1970, in the page's
  // language; any other text as it is.
  function received_text(start) {
    var text = start === undefined || start === null ? "" : String(start);
    if (!/^[0-9]+(\.[0-9]+)?$/.test(text)) return text;
    var language = document.documentElement.getAttribute("lang") || undefined;
    return new Date(parseFloat(text) * 1000).toLocaleString(language);
  }

  function delete_form(table, id) {
    var form = document.createElement("form");
    form.method = "post";
    form.action = "dom_account.htm";
    form.className = "post_control";
    var fields = { delete_voicemail: "true", "delete": String(id), token: session_token() };
    Object.keys(fields).forEach(function (name) {
      var field = document.createElement("input");
      field.type = "hidden";
      field.name = name;
      field.value = fields[name];
      form.appendChild(field);
    });
    var button = document.createElement("button");
    button.type = "submit";
    button.id = "delete_message_" + id;
    button.textContent = table.getAttribute("data-delete");
    form.appendChild(button);
    form.addEventListener("submit", function (event) {
      if (typeof window.confirm_delete === "function" && !window.confirm_delete()) event.preventDefault();
    });
    return form;
  }

  function list_messages(messages) {
    var table = document.getElementById("message_table");
    var empty = document.getElementById("message_empty");
    if (!table) return;
    var body = table.tBodies[0];
    while (body.firstChild) body.removeChild(body.firstChild);
    messages.forEach(function (message) {
      var row = body.insertRow();
      row.id = "message_" + message.id;
      row.insertCell().textContent = message.from || "";
      row.insertCell().textContent = received_text(message.start);
      row.insertCell().textContent = String(message.duration || 0) + " " + table.getAttribute("data-seconds");
      row.insertCell().textContent = message["new"] === "true" ? table.getAttribute("data-new") : "";
      var player = document.createElement("audio");
      player.controls = true;
      player.preload = "none";
      player.src = "audio.wav?type=voicemail&id=" + encodeURIComponent(message.id);
      player.id = "play_message_" + message.id;
      player.title = table.getAttribute("data-play");
      row.insertCell().appendChild(player);
      row.insertCell().appendChild(delete_form(table, message.id));
    });
    table.hidden = messages.length === 0;
    if (empty) empty.hidden = messages.length !== 0;
  }

  function start() {
    greeting_players();
    if (!document.getElementById("message_table")) return;
    window.vantrel_load_data("dom_account_messages.txt", [], function (data) {
      list_messages(Array.isArray(data) ? data : []);
    });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
