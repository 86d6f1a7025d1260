# Makes the manual page a web page that reads well on its own, for the Windows zip:
#   cmake -DMANDOC=... -DPAGE=man/parvek.1 -DOUTPUT=parvek.html -P cmake/ManualHtml.cmake
# mandoc's page has only a minimal style: text runs the full width of the window, and section
# titles and some list tags are links, blue and underlined. A second style block, after its
# own, gives a readable measure, plain titles, and list tags in a column beside their text.
execute_process(COMMAND "${MANDOC}" -Thtml "${PAGE}" OUTPUT_VARIABLE html RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "mandoc failed on ${PAGE}")
endif()
set(style [[
  <style>
    body { max-width: 46em; margin: 1em auto; padding: 0 1em; line-height: 1.45;
      font-family: sans-serif; color: #222; }
    a.permalink { color: inherit; text-decoration: none; }
    h1.Sh { font-size: 1.15em; margin: 1.6em 0 0.5em; border-bottom: 1px solid #ccc; }
    dl.Bl-tag { display: grid; grid-template-columns: max-content auto; gap: 0.4em 1em; }
    dl.Bl-tag > dt, dl.Bl-tag > dd { margin: 0; }
    pre { background: #f4f4f4; padding: 0.6em 0.8em; overflow-x: auto; }
    table.head, table.foot { color: #666; }
    b, i { white-space: nowrap; }
  </style>
</head>]])
string(FIND "${html}" "</head>" at)
if(at EQUAL -1)
  message(FATAL_ERROR "mandoc's page of ${PAGE} has no </head>")
endif()
string(REPLACE "</head>" "${style}" html "${html}")
file(WRITE "${OUTPUT}" "${html}")
