<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>QObject</name>
    <message>
        <source>Save log as…</source>
        <translation>로그 저장…</translation>
    </message>
    <message>
        <source>Sessions folder</source>
        <translation>세션 폴더</translation>
    </message>
    <message>
        <source>No file manager answered. The sessions folder is:</source>
        <translation>파일 관리자가 응답하지 않습니다. 세션 폴더:</translation>
    </message>
    <message>
        <source>Time limits</source>
        <translation>제한 시간</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>연결</translation>
    </message>
    <message>
        <source>Response</source>
        <translation>응답</translation>
    </message>
    <message>
        <source>Stop waiting</source>
        <translation>대기 취소</translation>
    </message>
    <message>
        <source>History</source>
        <translation>기록</translation>
    </message>
    <message>
        <source>Time limits…</source>
        <translation>제한 시간…</translation>
    </message>
    <message>
        <source>Use another library…</source>
        <translation>다른 라이브러리 사용…</translation>
    </message>
    <message>
        <source>Session file: none yet (made by the first transaction)</source>
        <translation>세션 파일: 아직 없음 (첫 거래 때 만들어짐)</translation>
    </message>
    <message>
        <source>Session file: %1</source>
        <translation>세션 파일: %1</translation>
    </message>
    <message>
        <source>Copy the session file&apos;s path</source>
        <translation>세션 파일 경로 복사</translation>
    </message>
    <message>
        <source>Open the sessions folder</source>
        <translation>세션 폴더 열기</translation>
    </message>
</context>
<context>
    <name>vpos::Form1</name>
    <message numerus="yes">
        <source>waiting stopped by the operator after %n s; the agent may still carry the transaction out</source>
        <translation>
            <numerusform>운영자가 %n초 만에 대기를 취소함; 에이전트가 이 거래를 처리할 수도 있음</numerusform>
        </translation>
    </message>
    <message>
        <source>(old)</source>
        <translation>(이전)</translation>
    </message>
    <message>
        <source>The rows are the previous answer&apos;s until the awaited one replaces them</source>
        <translation>기다리는 응답이 올 때까지 아래는 이전 응답입니다</translation>
    </message>
    <message>
        <source>Cancel this approval</source>
        <translation>이 승인 취소</translation>
    </message>
</context>
<context>
    <name>vpos::HistoryWindow</name>
    <message>
        <source>History</source>
        <translation>기록</translation>
    </message>
    <message>
        <source>Filter: any text of the list or the log</source>
        <translation>필터: 목록이나 로그의 아무 글자</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>시각</translation>
    </message>
    <message>
        <source>Kind</source>
        <translation>거래</translation>
    </message>
    <message>
        <source>Return value</source>
        <translation>리턴값</translation>
    </message>
    <message>
        <source>Result code</source>
        <translation>응답코드</translation>
    </message>
    <message>
        <source>Approval number</source>
        <translation>승인번호</translation>
    </message>
    <message>
        <source>abandoned</source>
        <translation>대기 취소</translation>
    </message>
    <message>
        <source>%1:%2, terminal %3, library %4</source>
        <translation>%1:%2, 단말기 %3, 라이브러리 %4</translation>
    </message>
    <message>
        <source>(built in)</source>
        <translation>(내장)</translation>
    </message>
    <message>
        <source>%1 %2 beside %3 %4</source>
        <translation>%1 %2 ↔ %3 %4</translation>
    </message>
    <message>
        <source>Cancel this approval</source>
        <translation>이 승인 취소</translation>
    </message>
</context>
</TS>
