// The audio files' edit links: an edit fills the form with the row's
// description and ring-back choice and names the row, so that the save
// replaces that file's words (and its sound, when a new one is chosen);
// "new" empties the form again.
(function () {
  "use strict";

  function form_for(row, description, ringback) {
    var id = document.getElementById("audio_id");
    var title = document.getElementById("audio_form_title");
    var upload = document.getElementById("audio_upload");
    if (!id) return;
    id.value = row;
    document.getElementById("audio_desc").value = description;
    document.getElementById("audio_ringback").checked = ringback;
    // A stored file keeps its sound unless a new one is chosen.
    if (upload) upload.required = row === "";
    if (title) {
      if (!title.hasAttribute("data-new")) title.setAttribute("data-new", title.textContent);
      title.textContent = row === "" ? title.getAttribute("data-new") : title.getAttribute("data-edit") + " " + description;
    }
  }

  function start() {
    Array.prototype.forEach.call(document.querySelectorAll("a[data-audio]"), function (link) {
      link.addEventListener("click", function () {
        form_for(link.getAttribute("data-audio"), link.getAttribute("data-desc"),
          link.getAttribute("data-ringback") === "true");
      });
    });
    var fresh = document.getElementById("new_audio");
    if (fresh) fresh.addEventListener("click", function () { form_for("", "", false); });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
