mail_add_test(tst_MailRoundTrip SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_MailRoundTrip.cpp SERVERS LABELS servers)
