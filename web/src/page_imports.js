// What the page's module imports from its host (env), for Emscripten's
// link: the worker gives the real function (web/worker.js).
mergeInto(LibraryManager.library, {
  quelmarn_page_progress: function (points, bytesRead) {},
});
