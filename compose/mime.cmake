# The MIME model of outgoing mail.
target_sources(mailcore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/EmailAddress.h ${CMAKE_CURRENT_LIST_DIR}/EmailAddress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MimeContentFormatter.h ${CMAKE_CURRENT_LIST_DIR}/MimeContentFormatter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QuotedPrintable.h ${CMAKE_CURRENT_LIST_DIR}/QuotedPrintable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MimePart.h ${CMAKE_CURRENT_LIST_DIR}/MimePart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MimeText.h ${CMAKE_CURRENT_LIST_DIR}/MimeText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MimeHtml.h ${CMAKE_CURRENT_LIST_DIR}/MimeHtml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MimeFile.h ${CMAKE_CURRENT_LIST_DIR}/MimeFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MimeAttachment.h ${CMAKE_CURRENT_LIST_DIR}/MimeAttachment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MimeInlineFile.h ${CMAKE_CURRENT_LIST_DIR}/MimeInlineFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MimeMultiPart.h ${CMAKE_CURRENT_LIST_DIR}/MimeMultiPart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MimeMessage.h ${CMAKE_CURRENT_LIST_DIR}/MimeMessage.cpp
)
