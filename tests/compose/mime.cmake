# Tests of the MIME model of outgoing mail.
mail_add_test(tst_QuotedPrintable SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_QuotedPrintable.cpp LABELS compose)
mail_add_test(tst_MimeMessage SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_MimeMessage.cpp LABELS compose)
